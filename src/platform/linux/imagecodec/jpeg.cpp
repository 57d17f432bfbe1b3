// JPEG encoding through libjpeg(-turbo).
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

#include "common/text.h"
#include "platform/imagecodec.h"

namespace tavrin::imagecodec {

namespace {

struct JpegFailure {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void onJpegError(j_common_ptr cinfo) {
    auto* failure = reinterpret_cast<JpegFailure*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, failure->message);
    std::longjmp(failure->jump, 1);
}

// Warnings would go to the standard error stream; the encoder has nothing to
// tell the user that its result does not.
void onJpegMessage(j_common_ptr) {}

// libjpeg reports errors by longjmp, so this function keeps only plain
// values alive across setjmp. On success *out is a malloc'd buffer that the
// caller frees; on failure message holds libjpeg's description.
bool compressRGBA(const unsigned char* rgba, int width, int height, int quality, unsigned char** out,
                  unsigned long* outSize, char* message) {
    jpeg_compress_struct cinfo;
    JpegFailure failure;
    cinfo.err = jpeg_std_error(&failure.mgr);
    failure.mgr.error_exit = onJpegError;
    failure.mgr.output_message = onJpegMessage;
    failure.message[0] = '\0';
    if (setjmp(failure.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::memcpy(message, failure.message, JMSG_LENGTH_MAX);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, out, outSize);

    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_EXT_RGBA;  // the fourth byte is skipped
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);  // TRUE: keep 8-bit baseline tables
    // 4:2:0: luma at full resolution, both chroma planes halved both ways.
    cinfo.comp_info[0].h_samp_factor = 2;
    cinfo.comp_info[0].v_samp_factor = 2;
    cinfo.comp_info[1].h_samp_factor = 1;
    cinfo.comp_info[1].v_samp_factor = 1;
    cinfo.comp_info[2].h_samp_factor = 1;
    cinfo.comp_info[2].v_samp_factor = 1;
    cinfo.optimize_coding = FALSE;
    cinfo.progressive_mode = FALSE;

    jpeg_start_compress(&cinfo, TRUE);
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rgba + stride * cinfo.next_scanline);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

}  // namespace

Result<std::string> encodeJPEG(const Image& image, int quality) {
    if (!image.wellFormed()) {
        return Error(strprintf("falha ao codificar a imagem JPEG: imagem inválida (%d × %d)", image.width,
                               image.height));
    }
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    char message[JMSG_LENGTH_MAX];
    const bool done = compressRGBA(image.pixels.data(), image.width, image.height, quality, &out, &outSize, message);
    if (!done) {
        std::free(out);
        return Error(std::string("falha ao codificar a imagem JPEG: ") + message);
    }
    std::string jpeg(reinterpret_cast<const char*>(out), outSize);
    std::free(out);
    return jpeg;
}

}  // namespace tavrin::imagecodec
