// Checks that every prepared file must pass: the input is an untouched
// prefix, the placeholder and /ByteRange agree with the Prepared record, our
// reader finds the new signature field, and after a dummy signature is
// embedded qpdf finds nothing wrong with the file.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/text.h"
#include "pdfcore/reader.h"
#include "pdfcore/update.h"
#include "support/process.h"
#include "support/tempdir.h"

namespace tavrin::pdf {

// The exit code of "qpdf --check" on the bytes (0 clean, 2 errors, 3 warnings).
inline int qpdfCheck(const std::string& pdf, std::string* output = nullptr) {
    test::TempDir dir;
    const std::string path = dir.file("check.pdf");
    test::writeFile(path, pdf);
    test::ProcessOptions o;
    o.args = {"--check", path};
    const test::ProcessResult r = test::runProcess("/usr/bin/qpdf", o);
    if (output) *output = r.out + r.err;
    return r.exitCode;
}

// The last element of the form's /Fields in the newest revision.
inline DictPtr newestField(Reader& r) {
    const DictPtr catalog = r.ResolveDict(Get(r.Trailer, "Root"));
    if (!catalog) return nullptr;
    const DictPtr form = r.ResolveDict(catalog->Get("AcroForm"));
    if (!form) return nullptr;
    const ArrayPtr fields = r.ResolveArray(form->Get("Fields"));
    if (!fields || fields->empty()) return nullptr;
    return r.ResolveDict(fields->back());
}

// wantQpdf: the qpdf exit code the signed file must have (-1: don't run qpdf).
inline void checkSignable(Prepared p, const std::string& input, int wantQpdf = 0) {
    SCOPED_TRACE("checkSignable");
    ASSERT_TRUE(p.Data.starts_with(input));
    const auto size = static_cast<std::int64_t>(p.Data.size());
    ASSERT_EQ(p.cEnd - p.cStart, 2 * p.Reserve + 2);
    ASSERT_EQ(p.ByteRange[0], 0);
    ASSERT_EQ(p.ByteRange[1], p.cStart);
    ASSERT_EQ(p.ByteRange[2], p.cEnd);
    ASSERT_EQ(p.ByteRange[3], size - p.cEnd);
    ASSERT_EQ(p.Data[static_cast<std::size_t>(p.cStart)], '<');
    ASSERT_EQ(p.Data[static_cast<std::size_t>(p.cEnd - 1)], '>');
    ASSERT_EQ(p.Data.find_first_not_of('0', static_cast<std::size_t>(p.cStart + 1)),
              static_cast<std::size_t>(p.cEnd - 1));

    // The numbers written in the file are the record's.
    const std::size_t field = p.Data.rfind("/ByteRange [", static_cast<std::size_t>(p.cStart)) + 12;
    const std::string written = p.Data.substr(field, kByteRangeFieldWidth + 1);
    ASSERT_EQ(written.back(), ']');
    const std::string numbers = strprintf("0 %lld %lld %lld", static_cast<long long>(p.ByteRange[1]),
                                          static_cast<long long>(p.ByteRange[2]),
                                          static_cast<long long>(p.ByteRange[3]));
    EXPECT_EQ(written, numbers + std::string(kByteRangeFieldWidth - numbers.size(), ' ') + "]");

    // Our own reader sees the new field with its signature dictionary.
    {
        auto r = Open(p.Data);
        ASSERT_TRUE(r.ok()) << r.error().text();
        const DictPtr f = newestField(**r);
        ASSERT_TRUE(f);
        EXPECT_TRUE(f->Get("FT").isName("Sig"));
        const Object t = f->Get("T");
        ASSERT_TRUE(t.string());
        EXPECT_EQ(t.string()->B, p.FieldName);
        const DictPtr sig = (*r)->ResolveDict(f->Get("V"));
        ASSERT_TRUE(sig);
        EXPECT_TRUE(sig->Get("Type").isName("Sig"));
    }

    const auto before = p.SignedParts();
    const std::string head(before[0]), tail(before[1]);
    auto done = p.Embed(std::string("\x30\x03\x02\x01\x01", 5));
    ASSERT_TRUE(done.ok());
    EXPECT_EQ(static_cast<std::int64_t>(done->size()), size);
    EXPECT_EQ(p.SignedParts()[0], head);
    EXPECT_EQ(p.SignedParts()[1], tail);
    if (wantQpdf >= 0) {
        std::string out;
        EXPECT_EQ(qpdfCheck(p.Data, &out), wantQpdf) << out;
    }
}

}  // namespace tavrin::pdf
