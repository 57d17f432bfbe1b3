// PDF text strings (field names, reasons) as UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace tavrin::verify {

// UTF-16BE with its byte order mark, UTF-8 with its mark, or else
// PDFDocEncoding; invalid sequences become U+FFFD.
std::string pdfTextToUtf8(std::string_view bytes);

}  // namespace tavrin::verify
