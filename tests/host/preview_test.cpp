// Preview imaging: the shrinking, compositing and drawing rules, the JPEG
// budget, and the fall-back to the placeholder page.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "common/limits.h"
#include "host/base64.h"
#include "host/log.h"
#include "host/preview.h"
#include "host/tinyfont.h"
#include "pdfcore/pages.h"
#include "platform/imagecodec.h"
#include "platform/linux/render_poppler.h"
#include "platform/render.h"
#include "support/process.h"
#include "support/tempdir.h"

namespace tavrin {
namespace {

std::string corpus(const std::string& name) { return test::readFile(std::string(TAVRIN_CORPUS_DIR) + "/" + name); }

// What a test needs to know of a JPEG: its frame type, size, sampling and the
// first (DC) entry of its luminance quantisation table.
struct JpegFacts {
    bool baseline = false;     // SOF0
    bool otherFrame = false;   // any other SOFn
    int width = 0, height = 0;
    std::vector<int> sampling;  // one byte per component, 0xHV
    int lumaDC = -1;
};

JpegFacts inspectJpeg(const std::string& jpeg) {
    JpegFacts f;
    auto byte = [&](std::size_t i) { return i < jpeg.size() ? static_cast<unsigned char>(jpeg[i]) : 0; };
    EXPECT_EQ(byte(0), 0xFF);
    EXPECT_EQ(byte(1), 0xD8);
    std::size_t i = 2;
    while (i + 4 <= jpeg.size()) {
        EXPECT_EQ(byte(i), 0xFF);
        const int marker = byte(i + 1);
        const std::size_t len = byte(i + 2) << 8 | byte(i + 3);
        const std::size_t body = i + 4;
        if (marker == 0xDA) break;  // start of scan: the headers are over
        if (marker == 0xC0) {
            f.baseline = true;
            f.height = byte(body + 1) << 8 | byte(body + 2);
            f.width = byte(body + 3) << 8 | byte(body + 4);
            for (int c = 0; c < byte(body + 5); c++) f.sampling.push_back(byte(body + 6 + 3 * c + 1));
        } else if (marker >= 0xC1 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            f.otherFrame = true;
        } else if (marker == 0xDB && f.lumaDC < 0) {
            f.lumaDC = byte(body + 1);  // table 0, 8-bit entries, DC first
        }
        i += 2 + len;
    }
    return f;
}

// The DC entry of the standard luminance table (16) scaled the IJG way.
int ijgLumaDC(int quality) {
    const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
    return (16 * scale + 50) / 100;
}

std::string decodedJpeg(const std::string& base64) {
    std::optional<std::string> bytes = base64Decode(base64);
    EXPECT_TRUE(bytes.has_value());
    return bytes.value_or("");
}

// Deterministic noise, which JPEG cannot compress well.
Image noise(int w, int h) {
    Image img(w, h);
    std::uint32_t state = 12345;
    for (auto& b : img.pixels) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(state >> 24);
    }
    return img;
}

// ---- downscale ----------------------------------------------------------------

TEST(Downscale, TenByTenBoxesAreExactIntegerAverages) {
    Image src(10, 10);
    for (int y = 0; y < 10; y++) {
        for (int x = 0; x < 10; x++) {
            src.set(x, y, Rgba{static_cast<std::uint8_t>(x * 25 + y), static_cast<std::uint8_t>(y * 23 + 3 * x),
                               static_cast<std::uint8_t>((x * 37 + y * 53) % 256), static_cast<std::uint8_t>(x * 9)});
        }
    }
    const Image out = downscale(src, 0.8);
    ASSERT_EQ(out.width, 8);
    ASSERT_EQ(out.height, 8);
    // Widths 1, 1, 1, 2, 1, 1, 1, 2 of the result's columns (rows likewise):
    // they tile the ten source columns.
    const int start[9] = {0, 1, 2, 3, 5, 6, 7, 8, 10};
    for (int y = 0; y < 8; y++) {
        for (int x = 0; x < 8; x++) {
            int sum[3] = {0, 0, 0};
            int n = 0;
            for (int sy = start[y]; sy < start[y + 1]; sy++) {
                for (int sx = start[x]; sx < start[x + 1]; sx++) {
                    const Rgba p = src.at(sx, sy);
                    sum[0] += p.r;
                    sum[1] += p.g;
                    sum[2] += p.b;
                    n++;
                }
            }
            const Rgba got = out.at(x, y);
            ASSERT_EQ(got, (Rgba{static_cast<std::uint8_t>(sum[0] / n), static_cast<std::uint8_t>(sum[1] / n),
                                 static_cast<std::uint8_t>(sum[2] / n), 255}))
                << "at " << x << "," << y;
        }
    }
}

TEST(Downscale, SizesRoundHalvesAwayFromZeroAndStayAtLeastOne) {
    struct Case {
        int sw, sh;
        double f;
        int dw, dh;
    } cases[] = {
        {10, 10, 0.8, 8, 8}, {1, 1, 0.8, 1, 1}, {5, 3, 0.5, 3, 2}, {1240, 1754, 0.8, 992, 1403}, {2, 9, 0.1, 1, 1},
    };
    for (const Case& c : cases) {
        const Image out = downscale(Image(c.sw, c.sh, Rgba{9, 8, 7, 0}), c.f);
        EXPECT_EQ(out.width, c.dw) << c.sw << "x" << c.sh << " by " << c.f;
        EXPECT_EQ(out.height, c.dh) << c.sw << "x" << c.sh << " by " << c.f;
        // A uniform picture stays uniform; alpha is not read and comes out 255.
        for (int y = 0; y < out.height; y++) {
            for (int x = 0; x < out.width; x++) ASSERT_EQ(out.at(x, y), (Rgba{9, 8, 7, 255}));
        }
    }
}

// ---- flatten --------------------------------------------------------------------

TEST(Flatten, BlendsOverWhite) {
    Image src(3, 1);
    src.set(0, 0, Rgba{10, 200, 30, 0});     // fully transparent
    src.set(1, 0, Rgba{0, 0, 0, 128});       // half-transparent black
    src.set(2, 0, Rgba{10, 200, 30, 255});   // opaque
    const Image out = flatten(src);
    ASSERT_EQ(out.width, 3);
    EXPECT_EQ(out.at(0, 0), (Rgba{255, 255, 255, 255}));
    const Rgba grey = out.at(1, 0);
    EXPECT_NEAR(grey.r, 127, 1);
    EXPECT_EQ(grey.r, grey.g);
    EXPECT_EQ(grey.r, grey.b);
    EXPECT_EQ(grey.a, 255);
    EXPECT_EQ(out.at(2, 0), (Rgba{10, 200, 30, 255}));
}

TEST(Flatten, FindsATranslucentPixelAmongOpaqueOnes) {
    // Opaque pixels are passed over in pairs: a translucent one is blended
    // wherever it stands, first or second of a pair or alone at the end.
    for (int at = 0; at < 5; at++) {
        SCOPED_TRACE(at);
        Image src(5, 1, Rgba{10, 200, 30, 255});
        src.set(at, 0, Rgba{0, 0, 0, 0});
        const Image out = flatten(src);
        for (int x = 0; x < 5; x++) {
            EXPECT_EQ(out.at(x, 0), x == at ? (Rgba{255, 255, 255, 255}) : (Rgba{10, 200, 30, 255})) << x;
        }
    }
}

// ---- the bitmap font and drawTinyText -------------------------------------------

TEST(TinyFont, HasCapitalsAndFullStopOnly) {
    int glyphs = 0;
    for (char32_t c = 0; c < 0x250; c++) {
        if (tinyGlyph(c) != nullptr) glyphs++;
    }
    EXPECT_EQ(glyphs, 27);
    for (char32_t c : {U'A', U'M', U'Z', U'.'}) EXPECT_NE(tinyGlyph(c), nullptr);
    for (char32_t c : {U' ', U'a', U'0', U'É', U','}) EXPECT_EQ(tinyGlyph(c), nullptr);
    // Two rows checked against the drawn table: "Q" ends ".##.#", "." has
    // ".##.." in its last two rows.
    EXPECT_EQ(tinyGlyph(U'Q')->rows[6], 0b01101);
    EXPECT_EQ(tinyGlyph(U'.')->rows[5], 0b01100);
    EXPECT_EQ(tinyGlyph(U'.')->rows[0], 0);
}

// The cells of a glyph as drawn at (x0, y0) with scale s: lit cells in the
// colour, unlit ones untouched (white).
void expectGlyphAt(const Image& img, char32_t ch, int x0, int y0, int s, Rgba colour) {
    const TinyGlyph* g = tinyGlyph(ch);
    ASSERT_NE(g, nullptr);
    for (int r = 0; r < kGlyphRows; r++) {
        for (int c = 0; c < kGlyphCols; c++) {
            const Rgba want = g->lit(r, c) ? colour : Rgba{255, 255, 255, 255};
            for (int dy = 0; dy < s; dy++) {
                for (int dx = 0; dx < s; dx++) {
                    ASSERT_EQ(img.at(x0 + s * c + dx, y0 + s * r + dy), want)
                        << "glyph cell " << r << "," << c;
                }
            }
        }
    }
}

TEST(DrawTinyText, CentresCellsAndSkipsUnknownCharacters) {
    const Rgba white{255, 255, 255, 255};
    const Rgba ink{1, 2, 3, 255};
    Image img(100, 40, white);
    // Three characters at scale 2: 36 pixels, so the first cell starts at 50 - 18.
    drawTinyText(img, "AaA", 50, 5, 2, ink);
    expectGlyphAt(img, U'A', 32, 5, 2, ink);
    expectGlyphAt(img, U'A', 32 + 24, 5, 2, ink);
    // The lower-case letter left its cell blank, and nothing lies outside.
    int inked = 0;
    for (int y = 0; y < img.height; y++) {
        for (int x = 0; x < img.width; x++) {
            if (img.at(x, y) == ink) {
                inked++;
                EXPECT_TRUE((x >= 32 && x < 42) || (x >= 56 && x < 66)) << x;
                EXPECT_TRUE(y >= 5 && y < 19) << y;
            }
        }
    }
    EXPECT_GT(inked, 0);
}

TEST(DrawTinyText, ClipsAtTheEdges) {
    const Rgba white{255, 255, 255, 255};
    const Rgba ink{200, 0, 0, 255};
    Image img(8, 8, white);
    // "TT" centred on x = 0 at scale 3: the first "T" spans x = -18..-4 and
    // is wholly outside; the second starts at x = 0, its bar on rows -2..0,
    // its stem on x = 6..8 below.
    drawTinyText(img, "TT", 0, -2, 3, ink);
    for (int x = 0; x < 8; x++) {
        EXPECT_EQ(img.at(x, 0), ink) << x;
        EXPECT_EQ(img.at(x, 1), x >= 6 ? ink : white) << x;
    }
}

// ---- placeholderPage ------------------------------------------------------------

TEST(PlaceholderPage, SizeFollowsThePage) {
    struct Case {
        double W, H;
        int w, h;
    } cases[] = {
        {595, 842, 900, 1274},  {0, 842, 900, 1274},    {595, -1, 900, 1274}, {100, 300, 800, 2400},
        {100, 1, 900, 64},      {1, 1000, 64, 2400},    {842, 595, 900, 636},
    };
    for (const Case& c : cases) {
        const Image img = placeholderPage(c.W, c.H);
        EXPECT_EQ(img.width, c.w) << c.W << " × " << c.H;
        EXPECT_EQ(img.height, c.h) << c.W << " × " << c.H;
    }
}

// Rows where a colour occurs, as [first, last].
std::pair<int, int> rowsOf(const Image& img, Rgba colour) {
    int first = -1, last = -1;
    for (int y = 0; y < img.height; y++) {
        for (int x = 0; x < img.width; x++) {
            if (img.at(x, y) == colour) {
                if (first < 0) first = y;
                last = y;
                break;
            }
        }
    }
    return {first, last};
}

TEST(PlaceholderPage, A4LayoutBorderAndLines) {
    const Rgba white{255, 255, 255, 255};
    const Rgba border{203, 213, 225, 255};
    const Rgba title{30, 64, 175, 255};
    const Rgba line{71, 85, 105, 255};
    const Image img = placeholderPage(595, 842);
    ASSERT_EQ(img.width, 900);
    ASSERT_EQ(img.height, 1274);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(img.at(450, i), border);
        EXPECT_EQ(img.at(450, 1273 - i), border);
        EXPECT_EQ(img.at(i, 637), border);
        EXPECT_EQ(img.at(899 - i, 637), border);
    }
    EXPECT_EQ(img.at(3, 3), white);
    EXPECT_EQ(img.at(896, 1270), white);

    // Title at y = 577 with scale 4 (28 rows); the lines at 633 and 666 with
    // scale 3 (21 rows each).
    EXPECT_EQ(rowsOf(img, title), std::make_pair(577, 577 + 28 - 1));
    EXPECT_EQ(rowsOf(img, line), std::make_pair(633, 666 + 21 - 1));
    // "PREVIA INDISPONIVEL": 19 characters × 24 pixels centred on 450.
    expectGlyphAt(img, U'P', 450 - 228, 577, 4, title);
    expectGlyphAt(img, U'L', 450 - 228 + 18 * 24, 577, 4, title);
    // "POSICIONE O SELO E CONFIRME.": 28 characters × 18 pixels.
    expectGlyphAt(img, U'.', 450 - 252 + 27 * 18, 666, 3, line);
}

TEST(PlaceholderPage, SmallPlaceholderUsesScaleOne) {
    const Rgba title{30, 64, 175, 255};
    const Image img = placeholderPage(100, 1);  // 900 × 64
    ASSERT_EQ(img.height, 64);
    const Image narrow = placeholderPage(1, 1000);  // 64 × 2400: s = 1, title scale 2
    ASSERT_EQ(narrow.width, 64);
    // t = 1200 - 20 = 1180; the title's 7 rows at scale 2.
    EXPECT_EQ(rowsOf(narrow, title), std::make_pair(1180, 1180 + 14 - 1));
}

// ---- encodePreview --------------------------------------------------------------

TEST(EncodePreview, SmallPictureIsABaseline420JpegAtQuality85) {
    Image img(300, 200, Rgba{0, 0, 0, 0});  // transparent: flattened to white
    for (int x = 0; x < 300; x++) img.set(x, 100, Rgba{0, 0, 255, 255});
    Result<std::string> text = encodePreview(img);
    ASSERT_TRUE(text.ok()) << text.error().text();
    const JpegFacts f = inspectJpeg(decodedJpeg(*text));
    EXPECT_TRUE(f.baseline);
    EXPECT_FALSE(f.otherFrame);
    EXPECT_EQ(f.width, 300);
    EXPECT_EQ(f.height, 200);
    EXPECT_EQ(f.sampling, (std::vector<int>{0x22, 0x11, 0x11}));
    EXPECT_EQ(f.lumaDC, ijgLumaDC(85));
}

TEST(EncodePreview, NoisyPageIsShrunkUntilItFitsTheBudget) {
    const Image page = noise(1240, 1754);
    Result<std::string> text = encodePreview(page);
    ASSERT_TRUE(text.ok()) << text.error().text();
    ASSERT_LE(text->size(), limits::kMaxPreviewChars);
    const JpegFacts f = inspectJpeg(decodedJpeg(*text));

    // The picture is one of the 0.8 shrinks of the page, and it was shrunk
    // only after quality 60 no longer fitted at the size before.
    Image current = flatten(page);
    Image previous;
    int passes = 0;
    while (current.width != f.width) {
        ASSERT_GT(current.width, f.width) << "not one of the shrinks";
        previous = current;
        current = downscale(current, 0.8);
        passes++;
    }
    EXPECT_EQ(current.height, f.height);
    ASSERT_GE(passes, 1);
    Result<std::string> before = imagecodec::encodeJPEG(previous, 60);
    ASSERT_TRUE(before.ok());
    EXPECT_GT((before->size() + 2) / 3 * 4, limits::kMaxPreviewChars);
    // And at its own size, the first quality that fits was taken.
    const int qualities[] = {85, 72, 60};
    int chosen = 0;
    for (int q : qualities) {
        Result<std::string> jpeg = imagecodec::encodeJPEG(current, q);
        ASSERT_TRUE(jpeg.ok());
        if ((jpeg->size() + 2) / 3 * 4 <= limits::kMaxPreviewChars) {
            chosen = q;
            break;
        }
    }
    EXPECT_EQ(f.lumaDC, ijgLumaDC(chosen));
}

TEST(EncodePreview, TooLargeWhenNarrowerThan200Pixels) {
    // 150 pixels wide: never shrunk, and too much noise for the budget.
    Result<std::string> text = encodePreview(noise(150, 12000));
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error().text(), "Não foi possível gerar a prévia desta página dentro do limite do navegador.");
}

TEST(EncodePreview, EncoderFailureIsPassedOn) {
    Result<std::string> text = encodePreview(Image());
    ASSERT_FALSE(text.ok());
    Result<std::string> direct = imagecodec::encodeJPEG(Image(), 85);
    ASSERT_FALSE(direct.ok());
    EXPECT_EQ(text.error().text(), direct.error().text());
}

// ---- renderPreview --------------------------------------------------------------

Result<Image> failingRenderer(std::string_view, int, int) { return Error("renderizador de teste indisponível"); }

int lastRenderedIndex = -1;
int lastRenderedWidth = -1;
// A picture of 1240 × 1000: proportions far from any A4 page.
Result<Image> squarishRenderer(std::string_view, int page, int width) {
    lastRenderedIndex = page;
    lastRenderedWidth = width;
    return Image(1240, 1000, Rgba{0, 0, 0, 0});
}
// A picture with the proportions of US Letter, 612 × 792 points.
Result<Image> letterRenderer(std::string_view, int, int) { return Image(1240, 1605, Rgba{255, 255, 255, 255}); }

class RenderPreview : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* v = std::getenv("LOCALAPPDATA")) savedDataDir = v;
        setenv("LOCALAPPDATA", dir.path().c_str(), 1);
        initLog();
    }
    void TearDown() override {
        setRenderPageForTesting(nullptr);
        if (savedDataDir) {
            setenv("LOCALAPPDATA", savedDataDir->c_str(), 1);
        } else {
            unsetenv("LOCALAPPDATA");
        }
    }
    std::string log() const { return test::readFile(logPath()); }
    test::TempDir dir;
    std::optional<std::string> savedDataDir;
};

TEST_F(RenderPreview, FailingRendererGivesThePlaceholder) {
    setRenderPageForTesting(failingRenderer);
    Result<Preview> preview = renderPreview(corpus("signing/empty-a4.pdf"), 0);
    ASSERT_TRUE(preview.ok()) << preview.error().text();
    EXPECT_FALSE(preview->rendered);
    const JpegFacts f = inspectJpeg(decodedJpeg(preview->imageBase64));
    EXPECT_EQ(f.width, 900);
    EXPECT_EQ(f.height, 1274);
    EXPECT_NE(log().find("pdf_render: renderizador indisponível, usando página em branco: "
                         "renderizador de teste indisponível\n"),
              std::string::npos)
        << log();
}

TEST_F(RenderPreview, RenderedPictureIsUsedAndOddProportionsLogged) {
    setRenderPageForTesting(squarishRenderer);
    const std::string pdf = corpus("qpdf/11-pages.pdf");
    Result<Preview> preview = renderPreview(pdf, 3);
    ASSERT_TRUE(preview.ok()) << preview.error().text();
    EXPECT_TRUE(preview->rendered);
    EXPECT_EQ(lastRenderedIndex, 3);
    EXPECT_EQ(lastRenderedWidth, 1240);
    const JpegFacts f = inspectJpeg(decodedJpeg(preview->imageBase64));
    EXPECT_EQ(f.width, 1240);
    EXPECT_EQ(f.height, 1000);
    EXPECT_NE(log().find("pdf_render: proporção da imagem (1.2400) difere da página (0.7727)\n"), std::string::npos)
        << log();

    // Proportions within 2 %: nothing logged.
    const std::string before = log();
    setRenderPageForTesting(letterRenderer);
    ASSERT_TRUE(renderPreview(pdf, 0).ok());
    EXPECT_EQ(log(), before);
}

TEST_F(RenderPreview, RealRendererDrawsThePage) {
    Result<Preview> preview = renderPreview(corpus("qpdf/11-pages.pdf"), 0);
    ASSERT_TRUE(preview.ok()) << preview.error().text();
    EXPECT_TRUE(preview->rendered);
    const JpegFacts f = inspectJpeg(decodedJpeg(preview->imageBase64));
    EXPECT_EQ(f.width, 1240);
    EXPECT_EQ(f.height, 1605);
    EXPECT_EQ(log().find("pdf_render:"), std::string::npos) << log();
}

// Crashes at the kept renderer process's second page; the count lives in
// that process's own memory.
int pagesInThisRenderer = 0;
void crashAtSecondPage(int) {
    if (++pagesInThisRenderer == 2) std::abort();
}

TEST_F(RenderPreview, CrashOfTheKeptRendererGivesThePlaceholderAndTheNextPageDraws) {
    const std::string pdf = corpus("qpdf/11-pages.pdf");
    setRenderChildHookForTesting(crashAtSecondPage);
    {
        RenderSession session;
        Result<Preview> first = renderPreview(pdf, 0, true);
        ASSERT_TRUE(first.ok()) << first.error().text();
        EXPECT_TRUE(first->rendered);
        EXPECT_FALSE(first->textBoxes.empty());

        Result<Preview> crashed = renderPreview(pdf, 1, true);
        ASSERT_TRUE(crashed.ok()) << crashed.error().text();
        EXPECT_FALSE(crashed->rendered);
        EXPECT_TRUE(crashed->textBoxes.empty());  // nothing told of a page not drawn
        EXPECT_EQ(inspectJpeg(decodedJpeg(crashed->imageBase64)).width, 900);
        EXPECT_NE(log().find("o sistema não conseguiu processar o PDF (sinal 6)"), std::string::npos) << log();

        // A new renderer process, the same limits: it draws its first page.
        Result<Preview> next = renderPreview(pdf, 1, true);
        ASSERT_TRUE(next.ok()) << next.error().text();
        EXPECT_TRUE(next->rendered);
        EXPECT_FALSE(next->textBoxes.empty());
    }
    setRenderChildHookForTesting(nullptr);
}

TEST_F(RenderPreview, TextBoxesAsTheAnswerCarriesThem) {
    const json::Array list = textBoxesJSON({TextBox{0.1, 0.2345678, 1.0 / 3, 0}, TextBox{0, 0.99996, 1, 0.00004}});
    std::string text;
    ASSERT_FALSE(json::write(text, json::Value(list)));
    EXPECT_EQ(text, R"([{"x":0.1,"y":0.2346,"w":0.3333,"h":0},{"x":0,"y":1,"w":1,"h":0}])");
}

TEST_F(RenderPreview, PageOutsideTheDocument) {
    setRenderPageForTesting(failingRenderer);
    const std::string pdf = corpus("qpdf/11-pages.pdf");
    struct Case {
        std::int64_t index;
        std::string text;
    } cases[] = {
        {-1, "A página 0 não existe neste PDF."},
        {11, "A página 12 não existe neste PDF."},
        {std::numeric_limits<std::int64_t>::max(), "A página 9223372036854775808 não existe neste PDF."},
        {std::numeric_limits<std::int64_t>::min(), "A página -9223372036854775807 não existe neste PDF."},
    };
    for (const Case& c : cases) {
        Result<Preview> preview = renderPreview(pdf, c.index);
        ASSERT_FALSE(preview.ok()) << c.index;
        EXPECT_EQ(preview.error().text(), c.text);
    }
}

TEST_F(RenderPreview, UnreadablePdfFailsAsInfoDoes) {
    const std::string junk = "%PDF-1.4\nthis is not a document\n";
    Result<std::vector<pdf::PageInfo>> info = pdf::Info(junk);
    ASSERT_FALSE(info.ok());
    Result<Preview> preview = renderPreview(junk, 0);
    ASSERT_FALSE(preview.ok());
    EXPECT_EQ(preview.error().text(), info.error().text());
}

}  // namespace
}  // namespace tavrin
