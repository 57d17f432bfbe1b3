// The Linux page renderer: Poppler in a separate process, with its limits,
// and every way that process can fail turned into a failure value.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "common/limits.h"
#include "common/text.h"
#include "host/base64.h"
#include "platform/linux/render_poppler.h"
#include "platform/render.h"
#include "support/frames.h"
#include "support/process.h"
#include "support/tempdir.h"

namespace tavrin {
namespace {

using test::readFile;

std::string corpus(const std::string& name) { return readFile(std::string(TAVRIN_CORPUS_DIR) + "/" + name); }

// A one-page PDF with a correct cross-reference table: mediaBox and extra
// page entries as given, the content stream drawn on it.
std::string onePagePDF(const std::string& mediaBox, const std::string& pageExtra, const std::string& content) {
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox " + mediaBox + " " + pageExtra + " /Contents 4 0 R >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
    };
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); i++) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t off : offsets) pdf += strprintf("%010zu 00000 n \n", off);
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// Red left half, white right half, on a 200 by 100 point page.
const std::string kHalfRed = "1 0 0 rg 0 0 100 100 re f";

// True when this process has no child at all, running or unreaped.
bool noChildLeft() {
    int status = 0;
    return ::waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD;
}

class RenderTest : public ::testing::Test {
protected:
    void TearDown() override {
        setRenderChildHookForTesting(nullptr);
        setRenderTimeoutForTesting(std::chrono::milliseconds(0));
        setRenderBandsForTesting(0);
        setRenderPageForTesting(nullptr);
        EXPECT_TRUE(noChildLeft());
    }
};

TEST_F(RenderTest, DrawsCorpusPageAtRequestedWidth) {
    const std::string pdf = corpus("qpdf/11-pages.pdf");  // US Letter, 612 × 792
    ASSERT_FALSE(pdf.empty());
    Result<Image> image = platformRenderPage(pdf, 0, 1240);
    ASSERT_TRUE(image.ok()) << image.error().text();
    EXPECT_EQ(image->width, 1240);
    EXPECT_EQ(image->height, 1605);  // 792 × 1240 / 612, rounded
    ASSERT_EQ(image->pixels.size(), std::size_t{1240} * 1605 * 4);
    // The page carries text: some pixels are dark, and the picture is opaque.
    int dark = 0;
    for (std::size_t i = 0; i < image->pixels.size(); i += 4) {
        if (image->pixels[i] < 128) dark++;
        ASSERT_EQ(image->pixels[i + 3], 255);
    }
    EXPECT_GT(dark, 100);
}

TEST_F(RenderTest, RotatedPageIsDrawnAsDisplayed) {
    // 612 × 792 with /Rotate 90 inherited from the page tree: shown 792 × 612.
    Result<Image> image = platformRenderPage(corpus("qpdf/inherited-rotate.pdf"), 0, 1240);
    ASSERT_TRUE(image.ok()) << image.error().text();
    EXPECT_EQ(image->width, 1240);
    EXPECT_EQ(image->height, 958);
}

TEST_F(RenderTest, ColoursArriveAsRedGreenBlue) {
    const std::string pdf = onePagePDF("[0 0 200 100]", "", kHalfRed);
    Result<Image> image = platformRenderPage(pdf, 0, 400);
    ASSERT_TRUE(image.ok()) << image.error().text();
    ASSERT_EQ(image->width, 400);
    ASSERT_EQ(image->height, 200);
    EXPECT_EQ(image->at(50, 100), (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(image->at(350, 100), (Rgba{255, 255, 255, 255}));

    // Turned a quarter clockwise, the left half becomes the top half.
    Result<Image> turned = platformRenderPage(onePagePDF("[0 0 200 100]", "/Rotate 90", kHalfRed), 0, 400);
    ASSERT_TRUE(turned.ok()) << turned.error().text();
    ASSERT_EQ(turned->width, 400);
    ASSERT_EQ(turned->height, 800);
    EXPECT_EQ(turned->at(200, 100), (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(turned->at(200, 700), (Rgba{255, 255, 255, 255}));
}

TEST_F(RenderTest, VeryTallPageIsCappedInHeight) {
    // 10 × 2000 points at 1240 pixels wide would be 248,000 pixels high.
    Result<Image> image = platformRenderPage(onePagePDF("[0 0 10 2000]", "", ""), 0, 1240);
    ASSERT_TRUE(image.ok()) << image.error().text();
    EXPECT_EQ(image->height, 16384);
    EXPECT_EQ(image->width, 82);  // the page's proportions kept
}

// A binary PPM as pdftoppm writes it: "P6", width, height, 255, RGB rows.
struct Ppm {
    int width = 0;
    int height = 0;
    std::string rgb;
};

std::optional<Ppm> parsePpm(const std::string& bytes) {
    std::istringstream in(bytes);
    std::string magic;
    int maxval = 0;
    Ppm ppm;
    in >> magic >> ppm.width >> ppm.height >> maxval;
    if (!in || magic != "P6" || maxval != 255 || ppm.width <= 0 || ppm.height <= 0) return std::nullopt;
    in.get();  // the one whitespace byte before the pixels
    ppm.rgb = bytes.substr(static_cast<std::size_t>(in.tellg()));
    if (ppm.rgb.size() != static_cast<std::size_t>(ppm.width) * static_cast<std::size_t>(ppm.height) * 3) {
        return std::nullopt;
    }
    return ppm;
}

// pdftoppm's picture of a page (from 1), its crop box 1240 pixels wide.
std::optional<Ppm> pdftoppm(const std::string& path, int pageNumber) {
    const std::string n = std::to_string(pageNumber);
    auto run = [&](const char* x, const char* y) -> std::optional<Ppm> {
        test::ProcessOptions o;
        o.args = {"-cropbox", "-scale-to-x", x, "-scale-to-y", y, "-f", n, "-l", n, "-singlefile", path};
        const test::ProcessResult r = test::runProcess("/usr/bin/pdftoppm", o);
        if (r.exitCode != 0) return std::nullopt;
        return parsePpm(r.out);
    };
    std::optional<Ppm> ppm = run("1240", "-1");
    // pdftoppm scales a quarter-turned page by its unturned width, which is
    // then the picture's height.
    if (ppm && ppm->width != 1240) ppm = run("-1", "1240");
    return ppm;
}

TEST_F(RenderTest, PicturesMatchPdftoppm) {
    // Text, crop boxes, every rotation, images, inline images, nested forms
    // and form fields.
    const struct {
        const char* file;
        int page;
    } pages[] = {
        {"qpdf/11-pages.pdf", 3},          {"qpdf/boxes.pdf", 1},
        {"qpdf/inherited-rotate.pdf", 1},  {"qpdf/minimal-rotated.pdf", 1},
        {"qpdf/to-rotate.pdf", 1},         {"qpdf/image-streams.pdf", 1},
        {"qpdf/inline-images.pdf", 1},     {"qpdf/nested-form-xobjects.pdf", 1},
        {"signing/layout-tests_scaled-bitmap-bg.pdf", 1},
        {"signing/form-update-ap-indirect-sneaky-trailer.pdf", 1},
    };
    for (const auto& p : pages) {
        SCOPED_TRACE(std::string(p.file) + " page " + std::to_string(p.page));
        const std::string path = std::string(TAVRIN_CORPUS_DIR) + "/" + p.file;
        Result<Image> ours = platformRenderPage(readFile(path), p.page - 1, 1240);
        ASSERT_TRUE(ours.ok()) << ours.error().text();
        const std::optional<Ppm> theirs = pdftoppm(path, p.page);
        ASSERT_TRUE(theirs.has_value());
        // pdftoppm rounds a fractional size up, Poppler's own renderer to
        // the nearest pixel: the pictures may differ by a row or a column.
        ASSERT_LE(std::abs(ours->width - theirs->width), 1);
        ASSERT_LE(std::abs(ours->height - theirs->height), 1);
        const int width = std::min(ours->width, theirs->width);
        const int height = std::min(ours->height, theirs->height);

        std::uint64_t difference = 0;
        std::size_t inked = 0;  // pixels that are not white: the page is not blank
        for (int y = 0; y < height; y++) {
            for (int x = 0; x < width; x++) {
                const std::size_t o = ours->offset(x, y);
                if (ours->at(x, y) != Rgba{255, 255, 255, 255}) inked++;
                const std::size_t t = (static_cast<std::size_t>(y) * static_cast<std::size_t>(theirs->width) +
                                       static_cast<std::size_t>(x)) * 3;
                for (std::size_t c = 0; c < 3; c++) {
                    const int a = ours->pixels[o + c];
                    const int b = static_cast<unsigned char>(theirs->rgb[t + c]);
                    difference += static_cast<std::uint64_t>(std::abs(a - b));
                }
            }
        }
        const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
        const double mean = static_cast<double>(difference) / static_cast<double>(count * 3);
        EXPECT_LT(mean, 1.0);
        EXPECT_GT(inked, 500u);
    }
}

TEST_F(RenderTest, BandsMakeTheSamePicture) {
    // Text, a quarter turn, an image, and a page of one pixel row, drawn
    // in 1 to 4 bands.
    const std::string pages[] = {
        corpus("qpdf/11-pages.pdf"),
        corpus("qpdf/inherited-rotate.pdf"),
        corpus("qpdf/image-streams.pdf"),
        onePagePDF("[0 0 200 1]", "", kHalfRed),
    };
    for (const std::string& pdf : pages) {
        setRenderBandsForTesting(1);
        Result<Image> whole = platformRenderPage(pdf, 0, 1240);
        ASSERT_TRUE(whole.ok()) << whole.error().text();
        for (int bands = 2; bands <= 4; bands++) {
            setRenderBandsForTesting(bands);
            Result<Image> banded = platformRenderPage(pdf, 0, 1240);
            ASSERT_TRUE(banded.ok()) << banded.error().text();
            EXPECT_EQ(banded->width, whole->width) << bands;
            EXPECT_EQ(banded->height, whole->height) << bands;
            EXPECT_TRUE(banded->pixels == whole->pixels) << bands << " bands";
        }
    }
}

TEST_F(RenderTest, FailuresOfTheDocumentAndThePage) {
    const std::string pdf = corpus("qpdf/11-pages.pdf");
    struct Case {
        std::string pdf;
        int page;
        int width;
        std::string text;
    } cases[] = {
        {"", 0, 1240, "PDF vazio"},
        {"not a pdf at all", 0, 1240, "falha ao abrir o PDF"},
        {pdf, 11, 1240, "página 12 fora do intervalo (o renderizador enxerga 11)"},
        {pdf, -1, 1240, "página 0 fora do intervalo (o renderizador enxerga 11)"},
        {pdf, 0, 0, "largura inválida (0 pixels)"},
    };
    for (const Case& c : cases) {
        Result<Image> image = platformRenderPage(c.pdf, c.page, c.width);
        ASSERT_FALSE(image.ok()) << c.text;
        EXPECT_EQ(image.error().text(), c.text);
        EXPECT_TRUE(noChildLeft());
    }
}

// ---- Where the text is -------------------------------------------------------

const std::string kHelvetica = "/Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>";

// A rectangle of the page in PDF user space (bottom-left origin) as
// fractions of the page as displayed: the crop box, turned clockwise.
TextBox shown(double x0, double y0, double x1, double y1, int rotation, double cx0, double cy0, double cx1,
              double cy1) {
    const double cw = cx1 - cx0, ch = cy1 - cy0;
    auto point = [&](double ux, double uy) -> std::pair<double, double> {
        switch (rotation) {
            case 90: return {(uy - cy0) / ch, (ux - cx0) / cw};
            case 180: return {(cx1 - ux) / cw, (uy - cy0) / ch};
            case 270: return {(cy1 - uy) / ch, (cx1 - ux) / cw};
            default: return {(ux - cx0) / cw, (cy1 - uy) / ch};
        }
    };
    const auto [ax, ay] = point(x0, y0);
    const auto [bx, by] = point(x1, y1);
    return TextBox{std::min(ax, bx), std::min(ay, by), std::fabs(ax - bx), std::fabs(ay - by)};
}

bool contains(const TextBox& outer, const TextBox& inner) {
    return outer.X <= inner.X && outer.Y <= inner.Y && outer.X + outer.W >= inner.X + inner.W &&
           outer.Y + outer.H >= inner.Y + inner.H;
}

std::string describe(const TextBox& b) { return strprintf("{%.4f %.4f %.4f %.4f}", b.X, b.Y, b.W, b.H); }

TEST_F(RenderTest, TextBoxesAreWhereTheTextIsOnThePageAsDisplayed) {
    // "Hello" in 10-point Helvetica from (20, 70): 22.8 points wide, its
    // glyphs between about 68 and 77 points high.
    const std::string content = "BT /F1 10 Tf 20 70 Td (Hello) Tj ET";
    const struct {
        std::string extra;
        int rotation;
        double cx0, cy0, cx1, cy1;  // crop box
    } cases[] = {
        {"", 0, 0, 0, 200, 100},
        {"/Rotate 90", 90, 0, 0, 200, 100},
        {"/Rotate 180", 180, 0, 0, 200, 100},
        {"/Rotate 270", 270, 0, 0, 200, 100},
        {"/Rotate 90 /CropBox [10 20 190 90]", 90, 10, 20, 190, 90},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra);
        const std::string pdf = onePagePDF("[0 0 200 100]", kHelvetica + " " + c.extra, content);
        for (const int bands : {1, 3}) {
            setRenderBandsForTesting(bands);
            std::vector<TextBox> boxes;
            Result<Image> image = platformRenderPage(pdf, 0, 400, std::nullopt, &boxes);
            ASSERT_TRUE(image.ok()) << image.error().text();
            ASSERT_EQ(boxes.size(), 1u) << bands << " bands";
            // Holds the glyphs' core, and not much more.
            const TextBox core = shown(21, 70, 41, 75, c.rotation, c.cx0, c.cy0, c.cx1, c.cy1);
            const TextBox bound = shown(18, 64, 45, 82, c.rotation, c.cx0, c.cy0, c.cx1, c.cy1);
            EXPECT_TRUE(contains(boxes[0], core)) << describe(boxes[0]) << " misses " << describe(core);
            EXPECT_TRUE(contains(bound, boxes[0])) << describe(boxes[0]) << " outside " << describe(bound);
        }
    }
}

TEST_F(RenderTest, TextBoxesAreLinesAndTheirCountIsCapped) {
    setRenderBandsForTesting(1);
    // Two lines far apart, and text outside the crop box, which is not shown.
    const std::string two = onePagePDF("[0 0 200 200]", kHelvetica + " /CropBox [0 0 200 150]",
                                       "BT /F1 10 Tf 20 120 Td (First line) Tj 0 -100 Td (Second line) Tj ET "
                                       "BT /F1 10 Tf 20 170 Td (Hidden) Tj ET");
    std::vector<TextBox> boxes;
    ASSERT_TRUE(platformRenderPage(two, 0, 400, std::nullopt, &boxes).ok());
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_NEAR(boxes[0].Y + boxes[0].H, (150 - 120 + 2) / 150.0, 0.02);  // the baseline, and the descent below it
    EXPECT_NEAR(boxes[1].Y + boxes[1].H, (150 - 20 + 2) / 150.0, 0.02);

    // No text: no boxes. Not asked: none either.
    boxes.assign(3, TextBox{});
    ASSERT_TRUE(platformRenderPage(onePagePDF("[0 0 200 100]", "", kHalfRed), 0, 400, std::nullopt, &boxes).ok());
    EXPECT_TRUE(boxes.empty());

    // 800 lines, more than an answer carries: fewer, larger boxes that still
    // cover every line.
    std::string many = "BT /F1 3 Tf 10 3195 Td";
    for (int i = 0; i < 800; i++) many += strprintf(" (line %d of the long page) Tj 0 -4 Td", i);
    many += " ET";
    ASSERT_TRUE(platformRenderPage(onePagePDF("[0 0 300 3200]", kHelvetica, many), 0, 200, std::nullopt, &boxes).ok());
    ASSERT_GE(boxes.size(), 1u);
    EXPECT_LE(boxes.size(), limits::kMaxTextBoxes);
    for (int i = 0; i < 800; i += 50) {
        const double y = (3200 - (3195 - 4.0 * i) + 0.5) / 3200;  // just above the baseline
        const bool covered = std::any_of(boxes.begin(), boxes.end(), [&](const TextBox& b) {
            return b.X <= 12 / 300.0 && b.X + b.W >= 12 / 300.0 && b.Y <= y && b.Y + b.H >= y;
        });
        EXPECT_TRUE(covered) << "line " << i;
    }
}

// ---- A renderer process that misbehaves ------------------------------------

void crash(int) { std::abort(); }
void hang(int) {
    for (;;) ::pause();
}
void exitWithoutAnswer(int) { ::_exit(0); }
void exitWithCode(int) { ::_exit(3); }
void answerGarbage(int fd) {
    const char junk[] = "this is not a picture, just some bytes";
    [[maybe_unused]] ssize_t n = ::write(fd, junk, sizeof junk);
    ::_exit(0);
}
// A valid header announcing a 100 × 100 picture, then only part of it.
void answerTruncated(int fd) {
    const std::uint32_t header[7] = {0x54525052, 0, 100, 100, 0, 100, 0};
    [[maybe_unused]] ssize_t n = ::write(fd, header, sizeof header);
    const std::string some(1000, '\x7f');
    n = ::write(fd, some.data(), some.size());
    ::_exit(0);
}
// A header announcing more than any page may have.
void answerHugeSize(int fd) {
    const std::uint32_t header[7] = {0x54525052, 0, 1240, 0x7FFFFFFF, 0, 0x7FFFFFFF, 0};
    [[maybe_unused]] ssize_t n = ::write(fd, header, sizeof header);
    ::_exit(0);
}
// Poppler's answer to an allocation it could not make: a 1 × 1 picture.
void answerOnePixel(int fd) {
    const std::uint32_t header[7] = {0x54525052, 0, 1, 1, 0, 1, 0};
    [[maybe_unused]] ssize_t n = ::write(fd, header, sizeof header);
    n = ::write(fd, "\xff\xff\xff", 3);  // one RGB pixel
    ::_exit(0);
}
// Answers, then keeps running with the channel closed.
void closeAndHang(int fd) {
    const std::uint32_t header[7] = {0x54525052, 1, 0, 0, 0, 0, 2};
    [[maybe_unused]] ssize_t n = ::write(fd, header, sizeof header);
    n = ::write(fd, "ok", 2);
    ::close(fd);
    for (;;) ::pause();
}

TEST_F(RenderTest, MisbehavingRendererBecomesAFailure) {
    setRenderTimeoutForTesting(std::chrono::milliseconds(500));
    setRenderBandsForTesting(1);
    const std::string pdf = corpus("qpdf/11-pages.pdf");
    struct Case {
        RenderChildHook hook;
        std::string text;
    } cases[] = {
        {crash, "renderização da página: o sistema não conseguiu processar o PDF (sinal 6)"},
        {hang, "renderização da página: tempo esgotado"},
        {closeAndHang, "renderização da página: tempo esgotado"},
        {exitWithCode, "renderização da página: o sistema não conseguiu processar o PDF (código 3)"},
        {exitWithoutAnswer, "imagem inválida devolvida pelo renderizador: resposta incompleta"},
        {answerTruncated, "imagem inválida devolvida pelo renderizador: resposta incompleta"},
        {answerGarbage, "imagem inválida devolvida pelo renderizador: cabeçalho desconhecido"},
        {answerOnePixel, "falha ao renderizar a página: memória insuficiente"},
        {answerHugeSize, "imagem inválida devolvida pelo renderizador: dimensões inesperadas (1240 × 2147483647)"},
    };
    for (const Case& c : cases) {
        setRenderChildHookForTesting(c.hook);
        Result<Image> image = platformRenderPage(pdf, 0, 1240);
        ASSERT_FALSE(image.ok()) << c.text;
        EXPECT_EQ(image.error().text(), c.text);
        EXPECT_TRUE(noChildLeft()) << c.text;
    }
}

TEST_F(RenderTest, AnyFailingBandFailsThePage) {
    setRenderTimeoutForTesting(std::chrono::milliseconds(500));
    setRenderBandsForTesting(3);
    const std::string pdf = corpus("qpdf/11-pages.pdf");
    setRenderChildHookForTesting(crash);
    Result<Image> crashed = platformRenderPage(pdf, 0, 1240);
    ASSERT_FALSE(crashed.ok());
    EXPECT_EQ(crashed.error().text(), "renderização da página: o sistema não conseguiu processar o PDF (sinal 6)");
    EXPECT_TRUE(noChildLeft());

    setRenderChildHookForTesting(hang);
    Result<Image> hung = platformRenderPage(pdf, 0, 1240);
    ASSERT_FALSE(hung.ok());
    EXPECT_EQ(hung.error().text(), "renderização da página: tempo esgotado");
    EXPECT_TRUE(noChildLeft());

    // A band that claims another band's rows.
    setRenderChildHookForTesting(answerTruncated);
    Result<Image> wrong = platformRenderPage(pdf, 0, 1240);
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error().text(), "imagem inválida devolvida pelo renderizador: faixa inesperada");
}

TEST_F(RenderTest, PopplerLoopingOnACorpusFileIsCutAtTheTimeLimit) {
    // Poppler never finishes opening this file's form.
    setRenderTimeoutForTesting(std::chrono::milliseconds(1500));
    Result<Image> image = platformRenderPage(corpus("qpdf/shared-unnamed-field.pdf"), 0, 1240);
    ASSERT_FALSE(image.ok());
    EXPECT_EQ(image.error().text(), "renderização da página: tempo esgotado");
}

// Exits 42 when 3 GiB of address space cannot be had, 43 when it can.
void probeMemoryLimit(int) {
    void* p = ::mmap(nullptr, std::size_t{3} << 30, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                     -1, 0);
    ::_exit(p == MAP_FAILED ? 42 : 43);
}

TEST_F(RenderTest, RendererProcessHasAMemoryLimit) {
    setRenderChildHookForTesting(probeMemoryLimit);
    Result<Image> image = platformRenderPage(corpus("qpdf/11-pages.pdf"), 0, 1240);
    ASSERT_FALSE(image.ok());
    EXPECT_EQ(image.error().text(), "renderização da página: o sistema não conseguiu processar o PDF (código 42)");
}

// Leaves the renderer little more memory than it already has, far too little
// for a page 16,000 pixels square.
void starve(int) {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    unsigned long long pages = 0;
    if (f == nullptr || std::fscanf(f, "%llu", &pages) != 1) ::_exit(99);
    std::fclose(f);
    const rlim_t cap = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (rlim_t{24} << 20);
    const rlimit limit{cap, cap};
    ::setrlimit(RLIMIT_AS, &limit);
}

TEST_F(RenderTest, RendererOutOfMemoryIsAFailure) {
    setRenderChildHookForTesting(starve);
    // One process for the whole 768 MB picture: no free memory the renderer
    // inherits from earlier tests can hold it.
    setRenderBandsForTesting(1);
    Result<Image> image = platformRenderPage(onePagePDF("[0 0 1000 1000]", "", kHalfRed), 0, 16000);
    // Poppler answers with its 1 × 1 picture, or (under the sanitizers) the
    // process dies: a failure either way.
    EXPECT_FALSE(image.ok());
}

TEST_F(RenderTest, ReplacementRendererServesEveryCaller) {
    setRenderPageForTesting([](std::string_view, int, int width) -> Result<Image> { return Image(width, 7); });
    Result<Image> image = platformRenderPage("anything", 0, 33);
    ASSERT_TRUE(image.ok());
    EXPECT_EQ(image->width, 33);
    EXPECT_EQ(image->height, 7);
}

// A 2 × 2 picture, then text boxes: a box reaching past the page, or more
// boxes than an answer may carry.
void answerBoxOutsideThePage(int fd) {
    const std::uint32_t header[7] = {0x54525052, 0, 2, 2, 0, 2, 0};
    [[maybe_unused]] ssize_t n = ::write(fd, header, sizeof header);
    n = ::write(fd, std::string(12, '\xff').data(), 12);
    const std::uint32_t boxes[2] = {0x54425853, 1};
    n = ::write(fd, boxes, sizeof boxes);
    const float box[4] = {0.5f, 0.5f, 0.9f, 0.1f};
    n = ::write(fd, box, sizeof box);
    ::_exit(0);
}
void answerTooManyBoxes(int fd) {
    const std::uint32_t header[7] = {0x54525052, 0, 2, 2, 0, 2, 0};
    [[maybe_unused]] ssize_t n = ::write(fd, header, sizeof header);
    n = ::write(fd, std::string(12, '\xff').data(), 12);
    const std::uint32_t boxes[2] = {0x54425853, 100000};
    n = ::write(fd, boxes, sizeof boxes);
    ::_exit(0);
}

TEST_F(RenderTest, TextBoxesOutOfPlaceFailThePage) {
    setRenderTimeoutForTesting(std::chrono::milliseconds(500));
    setRenderBandsForTesting(1);
    const std::string pdf = corpus("qpdf/11-pages.pdf");
    struct Case {
        RenderChildHook hook;
        std::string text;
    } cases[] = {
        {answerBoxOutsideThePage, "imagem inválida devolvida pelo renderizador: caixas de texto fora da página"},
        {answerTooManyBoxes, "imagem inválida devolvida pelo renderizador: caixas de texto inesperadas"},
    };
    for (const Case& c : cases) {
        setRenderChildHookForTesting(c.hook);
        std::vector<TextBox> boxes(2);
        Result<Image> image = platformRenderPage(pdf, 0, 1240, std::nullopt, &boxes);
        ASSERT_FALSE(image.ok()) << c.text;
        EXPECT_EQ(image.error().text(), c.text);
        EXPECT_TRUE(boxes.empty());
        EXPECT_TRUE(noChildLeft());
    }
}

// ---- Pages of one document in one session ---------------------------------

// The processes this process started that still exist (running or unreaped).
std::set<pid_t> childProcesses() {
    std::set<pid_t> pids;
    const std::string self = std::to_string(::getpid());
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string stat = readFile(entry.path().string() + "/stat");
        // "pid (comm) state ppid ...": the name may hold spaces, not ')'.
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 1));
        std::string state, ppid;
        rest >> state >> ppid;
        if (ppid == self) pids.insert(static_cast<pid_t>(std::stol(entry.path().filename().string())));
    }
    return pids;
}

// A renderer that misbehaves at its second page only: its first drawing
// makes it a kept process like any other. The count lives in the renderer
// process's own memory.
int drawingsInThisProcess = 0;
bool secondDrawing() { return ++drawingsInThisProcess == 2; }
void crashAtSecondPage(int fd) {
    if (secondDrawing()) crash(fd);
}
void hangAtSecondPage(int fd) {
    if (secondDrawing()) hang(fd);
}
void probeMemoryAtSecondPage(int fd) {
    if (secondDrawing()) probeMemoryLimit(fd);
}
void answerGarbageAtSecondPage(int fd) {
    if (secondDrawing()) answerGarbage(fd);
}

TEST_F(RenderTest, SessionDrawsFurtherPagesInTheProcessThatReadTheDocument) {
    const std::string pdf = corpus("qpdf/11-pages.pdf");
    const std::string other = onePagePDF("[0 0 200 100]", "", kHalfRed);
    setRenderBandsForTesting(1);
    Result<Image> alone = platformRenderPage(pdf, 3, 1240);  // outside a session: nothing kept
    ASSERT_TRUE(alone.ok()) << alone.error().text();
    EXPECT_TRUE(noChildLeft());
    {
        RenderSession session;
        ASSERT_TRUE(platformRenderPage(pdf, 0, 1240).ok());
        const std::set<pid_t> first = childProcesses();
        ASSERT_EQ(first.size(), 1u);

        Result<Image> page4 = platformRenderPage(pdf, 3, 1240);
        ASSERT_TRUE(page4.ok()) << page4.error().text();
        EXPECT_EQ(childProcesses(), first);
        EXPECT_EQ(page4->width, alone->width);
        EXPECT_EQ(page4->height, alone->height);
        EXPECT_TRUE(page4->pixels == alone->pixels);

        // The same bytes in another buffer are the same document.
        const std::string copy = pdf;
        ASSERT_TRUE(platformRenderPage(copy, 1, 1240).ok());
        EXPECT_EQ(childProcesses(), first);

        // Two bands: the kept process draws one, a new one the other, and
        // both stay; one band again leaves the second waiting.
        setRenderBandsForTesting(2);
        Result<Image> banded = platformRenderPage(pdf, 3, 1240);
        ASSERT_TRUE(banded.ok()) << banded.error().text();
        EXPECT_TRUE(banded->pixels == alone->pixels);
        const std::set<pid_t> two = childProcesses();
        ASSERT_EQ(two.size(), 2u);
        EXPECT_TRUE(two.contains(*first.begin()));
        setRenderBandsForTesting(1);
        ASSERT_TRUE(platformRenderPage(pdf, 2, 1240).ok());
        EXPECT_EQ(childProcesses(), two);

        // Another document replaces them: one document is kept, never two.
        Result<Image> red = platformRenderPage(other, 0, 400);
        ASSERT_TRUE(red.ok()) << red.error().text();
        EXPECT_EQ(red->at(50, 100), (Rgba{255, 0, 0, 255}));
        const std::set<pid_t> replaced = childProcesses();
        ASSERT_EQ(replaced.size(), 1u);
        EXPECT_FALSE(two.contains(*replaced.begin()));

        // A document of the same size but other bytes is another document.
        std::string sameSize = other;
        sameSize.replace(sameSize.find("1 0 0 rg"), 8, "0 0 1 rg");
        Result<Image> blue = platformRenderPage(sameSize, 0, 400);
        ASSERT_TRUE(blue.ok()) << blue.error().text();
        EXPECT_EQ(blue->at(50, 100), (Rgba{0, 0, 255, 255}));
        EXPECT_NE(childProcesses(), replaced);
    }
    // The session's end ends what it kept (TearDown checks).
}

TEST_F(RenderTest, PagesDrawnInOneSessionMatchFreshDrawings) {
    // The kept process keeps its fonts and glyphs from page to page: every
    // page must come out as a process that reads the document anew draws it.
    const std::string pdf = corpus("qpdf/11-pages.pdf");
    setRenderBandsForTesting(1);
    std::vector<Image> fresh;
    for (int page = 0; page < 6; page++) {
        Result<Image> image = platformRenderPage(pdf, page, 620);
        ASSERT_TRUE(image.ok()) << image.error().text();
        fresh.push_back(std::move(image).value());
    }
    RenderSession session;
    // Forwards, then back over the same pages.
    for (const int page : {0, 1, 2, 3, 4, 5, 3, 0}) {
        SCOPED_TRACE(page);
        Result<Image> kept = platformRenderPage(pdf, page, 620);
        ASSERT_TRUE(kept.ok()) << kept.error().text();
        EXPECT_EQ(childProcesses().size(), 1u);
        const Image& expected = fresh[static_cast<std::size_t>(page)];
        ASSERT_EQ(kept->width, expected.width);
        ASSERT_EQ(kept->height, expected.height);
        EXPECT_TRUE(kept->pixels == expected.pixels);
    }
}

TEST_F(RenderTest, KeptRendererThatFailsIsEndedAndTheNextPageWorks) {
    setRenderTimeoutForTesting(std::chrono::milliseconds(500));
    setRenderBandsForTesting(1);
    const std::string pdf = corpus("qpdf/11-pages.pdf");
    struct Case {
        RenderChildHook hook;
        std::string text;
    } cases[] = {
        {crashAtSecondPage, "renderização da página: o sistema não conseguiu processar o PDF (sinal 6)"},
        {hangAtSecondPage, "renderização da página: tempo esgotado"},
        {answerGarbageAtSecondPage, "imagem inválida devolvida pelo renderizador: cabeçalho desconhecido"},
        // The kept process keeps its memory limit.
        {probeMemoryAtSecondPage, "renderização da página: o sistema não conseguiu processar o PDF (código 42)"},
        // Poppler's own failure ends the process too.
        {nullptr, "página 12 fora do intervalo (o renderizador enxerga 11)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        setRenderChildHookForTesting(c.hook);
        RenderSession session;
        ASSERT_TRUE(platformRenderPage(pdf, 0, 400).ok());
        ASSERT_EQ(childProcesses().size(), 1u);
        Result<Image> failed = platformRenderPage(pdf, c.hook != nullptr ? 1 : 11, 400);
        ASSERT_FALSE(failed.ok());
        EXPECT_EQ(failed.error().text(), c.text);
        EXPECT_TRUE(noChildLeft());
        // A new process, which draws its first page.
        Result<Image> next = platformRenderPage(pdf, 2, 400);
        ASSERT_TRUE(next.ok()) << next.error().text();
        EXPECT_EQ(childProcesses().size(), 1u);
    }
}

TEST_F(RenderTest, KeptRendererThatEndedMeanwhileIsReplaced) {
    const std::string pdf = corpus("qpdf/11-pages.pdf");
    setRenderBandsForTesting(1);
    RenderSession session;
    ASSERT_TRUE(platformRenderPage(pdf, 0, 1240).ok());
    const std::set<pid_t> kept = childProcesses();
    ASSERT_EQ(kept.size(), 1u);
    // Ended from outside between two pages (as one that waited too long
    // ends itself): the next page is drawn by a new one, no failure.
    ::kill(*kept.begin(), SIGKILL);
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(*kept.begin()), &info, WEXITED | WNOWAIT), 0);  // dead, not reaped
    Result<Image> next = platformRenderPage(pdf, 1, 1240);
    ASSERT_TRUE(next.ok()) << next.error().text();
    const std::set<pid_t> now = childProcesses();
    ASSERT_EQ(now.size(), 1u);
    EXPECT_NE(now, kept);
}

// Asked for, a preview's answer says where the page's text is; not asked
// for, the answer is the same without that member.
TEST(RenderModule, AnswerCarriesTextBoxesOnlyWhenAsked) {
    const std::string pdf = base64Encode(onePagePDF("[0 0 200 100]", kHelvetica + " /Rotate 90",
                                                    "BT /F1 10 Tf 20 70 Td (Hello) Tj ET"));
    auto request = [&](const std::string& extra) {
        return test::frame(R"({"operation":"pdf_render","page":0,"pdf_base64":")" + pdf + "\"" + extra + "}");
    };
    test::TempDir dir;
    test::ProcessOptions opts;
    opts.env["LOCALAPPDATA"] = dir.path();
    opts.input = request(R"(,"with_text_boxes":true)") + request("") + request(R"(,"with_text_boxes":false)");
    const test::ProcessResult r = test::runProcess(TAVRIN_HOST_BINARY, opts);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<std::string> answers = test::splitFrames(r.out);
    ASSERT_EQ(answers.size(), 3u);
    const std::string& asked = answers[0];
    const std::size_t at = asked.find(R"(,"text_boxes":[{"x":0.)");
    ASSERT_NE(at, std::string::npos) << asked.substr(asked.size() - std::min<std::size_t>(asked.size(), 200));
    const std::size_t end = asked.find(']', at);
    ASSERT_NE(end, std::string::npos);
    // One box, in the top-left quarter of the turned page (70 of 100 points
    // across, 20 of 200 down).
    const std::string boxes = asked.substr(at, end + 1 - at);
    EXPECT_EQ(std::count(boxes.begin(), boxes.end(), '{'), 1) << boxes;
    EXPECT_NE(boxes.find(R"({"x":0.6)"), std::string::npos) << boxes;
    EXPECT_NE(boxes.find(R"("y":0.1,)"), std::string::npos) << boxes;
    EXPECT_EQ(asked.substr(0, at) + asked.substr(end + 1), answers[1]);
    EXPECT_EQ(answers[1].find("text_boxes"), std::string::npos);
    EXPECT_EQ(answers[2], answers[1]);
}

// The host program loads its drawing module (with Poppler) beside it at the
// first page it draws. A host whose module is missing still answers every
// preview, with the placeholder page, and logs why.
TEST(RenderModule, AHostWithoutItsDrawingModuleAnswersWithThePlaceholder) {
    const std::string request =
        test::frame(R"({"operation":"pdf_render","page":0,"pdf_base64":")" +
                    base64Encode(onePagePDF("[0 0 200 100]", "", kHalfRed)) + "\"}");
    test::TempDir dir;
    const std::string alone = dir.path() + "/TavrinSignHost";
    std::filesystem::copy_file(TAVRIN_HOST_BINARY, alone);

    for (const auto& [host, drawn] : {std::pair{std::string(TAVRIN_HOST_BINARY), true}, std::pair{alone, false}}) {
        SCOPED_TRACE(host);
        test::ProcessOptions opts;
        opts.env["LOCALAPPDATA"] = dir.path();
        opts.input = request;
        const test::ProcessResult r = test::runProcess(host, opts);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::vector<std::string> answers = test::splitFrames(r.out);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_NE(answers[0].find(R"("ok":true)"), std::string::npos) << answers[0];
        EXPECT_NE(answers[0].find(drawn ? R"("rendered":true)" : R"("rendered":false)"), std::string::npos);
    }
    EXPECT_NE(readFile(dir.path() + "/TavrinSign/host.log")
                  .find("renderizador do sistema indisponível: módulo de desenho não encontrado"),
              std::string::npos);
}

}  // namespace
}  // namespace tavrin
