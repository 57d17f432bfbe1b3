// The bridge to the Windows PDF renderer through the scripted table: the
// whole call sequence of a page drawn, operations cancelled, failed or never
// finishing (on a clock that moves only when the bridge sleeps), options
// that cannot be made, every failing step, the read-back of the PNG, and
// every object released once, in reverse order, whatever happens.
#include "platform/windows/render.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "windows/fake_windows.h"

namespace tavrin::wintest {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;
using testing::StartsWith;

// Not a complete PDF; the tests check it by its length, which the log shows in SHCreateMemStream.
const std::string kPdf = "%PDF-1.7 documento de teste";
// Interface id requested for both the input and the output stream, written as the log writes it.
const std::string kRAS = "{905A0FE1-BC53-11DF-8C49-001E4FC686DA}";
// The failure the tests inject. As a signed 32-bit value it is negative, which is how failure is
// told from success, and error texts print it as 0x80004005.
constexpr HResult kFail = static_cast<HResult>(0x80004005);

// Holds one fake and one clock for tests with a single run. Tests that loop over cases make their
// own pair for each row, so that logs, sleeps and releases do not mix, and borrow only the PNG
// from here.
class WinRender : public testing::Test {
protected:
    // The clock writes its sleeps into the fake's log, so polls and waits can be seen in order. It
    // takes the address of that log, so fake is declared before clock.
    WinRender() : clock(&fake.log) {
        // Four by two pixels: red, green, blue, white on top, transparent below.
        std::vector<std::uint8_t> px = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255,
                                        0,   0, 0, 0,   0, 0,   0, 0,   0, 0, 0,   0,   0,   0,   0,   0};
        fake.render.png = encodePNG(4, 2, px);
    }
    // The apartment is checked only after exactly one successful RoInitialize: an empty PDF leaves
    // the log empty, where back() would be undefined, and a refused join has nothing to leave.
    void TearDown() override {
        EXPECT_THAT(fake.problems(), IsEmpty());
        // Whatever happened, a joined apartment is left last.
        if (fake.count("RoInitialize") == 1 && fake.render.roInitialize >= 0) {
            EXPECT_EQ(fake.log.back(), "RoUninitialize()");
        }
    }
    // The page counts from zero; the width is the one asked of the renderer, not that of the PNG
    // the fake returns, which is always four pixels in these tests unless a test replaces it.
    Result<Image> run(int page = 0, int width = 1240) { return win::platformRenderPage(fake, clock, kPdf, page, width); }

    FakeWindows fake;
    FakeClock clock;
};

// The reference run: no waiting, options accepted, and each object's release visible in the log.
TEST_F(WinRender, PageDrawnWithTheWholeCallSequence) {
    Result<Image> image = run();
    ASSERT_TRUE(image) << image.error().text();
    ASSERT_EQ(image->width, 4);
    ASSERT_EQ(image->height, 2);
    EXPECT_EQ(image->at(0, 0), (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(image->at(3, 0), (Rgba{255, 255, 255, 255}));
    // Only alpha is compared, since the colour of a fully transparent pixel has no visible
    // meaning.
    EXPECT_EQ(image->at(1, 1).a, 0);
    EXPECT_EQ(fake.widthSet, 1240u);
    EXPECT_THAT(clock.sleeps, IsEmpty());

    // Functions the renderer cannot do without are looked up before anything is made;
    // RoActivateInstance is looked up only when options are wanted, because drawing can go on
    // without it. The number after a class name is its length, 28 for
    // Windows.Data.Pdf.PdfDocument. The output's random access stream is released before the image
    // is measured and read.
    const std::vector<std::string> expected = {
        "findProc(RoInitialize)",
        "findProc(RoGetActivationFactory)",
        "findProc(WindowsCreateString)",
        "findProc(CreateRandomAccessStreamOverStream)",
        "findProc(SHCreateMemStream)",
        "findProc(CreateStreamOnHGlobal)",
        "RoInitialize(1)",
        "SHCreateMemStream(" + std::to_string(kPdf.size()) + ")",
        "CreateRandomAccessStreamOverStream(input, 0, " + kRAS + ")",
        "WindowsCreateString(Windows.Data.Pdf.PdfDocument, 28)",
        "RoGetActivationFactory(Windows.Data.Pdf.PdfDocument, {433A0B5F-C007-4788-90F2-08143D922599})",
        "LoadFromStreamAsync(factory, inputRAS)",
        "QueryInterface(loading, IAsyncInfo)",
        "get_Status(loadingInfo)",
        "Release(loadingInfo)",
        "GetResults(loading)",
        "get_PageCount(document)",
        "GetPage(document, 0)",
        "CreateStreamOnHGlobal(null, 1)",
        "CreateRandomAccessStreamOverStream(output, 0, " + kRAS + ")",
        "findProc(RoActivateInstance)",
        "WindowsCreateString(Windows.Data.Pdf.PdfPageRenderOptions, 37)",
        "RoActivateInstance(Windows.Data.Pdf.PdfPageRenderOptions)",
        "QueryInterface(optionsInstance, IPdfPageRenderOptions)",
        "put_DestinationWidth(options, 1240)",
        "Release(optionsInstance)",
        "WindowsDeleteString(hstring:Windows.Data.Pdf.PdfPageRenderOptions#1)",
        "RenderWithOptionsToStreamAsync(page, outputRAS, options)",
        "Release(options)",
        "QueryInterface(action, IAsyncInfo)",
        "get_Status(actionInfo)",
        "Release(actionInfo)",
        "GetResults(action)",
        "Release(outputRAS)",
        "Seek(output, 0, 2, position)",
        "Seek(output, 0, 0, null)",
        "Read(output, " + std::to_string(fake.render.png.size()) + ")",
        "Release(action)",
        "Release(output)",
        "Release(page)",
        "Release(document)",
        "Release(loading)",
        "Release(factory)",
        "WindowsDeleteString(hstring:Windows.Data.Pdf.PdfDocument#1)",
        "Release(inputRAS)",
        "Release(input)",
        "RoUninitialize()",
    };
    // Compares the entire log, so an extra call, a missing release or two swapped steps fails here
    // even if the image is right.
    EXPECT_THAT(fake.log, ElementsAreArray(expected));
}

// Opening and drawing share the same polling, so the label in front of the text is what tells
// which of the two stopped.
TEST_F(WinRender, OperationsCancelledOrFailedCarryTheirLabelAndCode) {
    struct Case {
        const char* what;
        // Status answers in the order they are given to the polls: 0 is still running, 1 finished,
        // 2 cancelled, 3 failed.
        std::vector<std::int32_t> load, draw;
        HResult loadError, drawError;
        bool errorCodeFails;
        const char* text;
    };
    const Case cases[] = {
        {"opening cancelled", {0, 0, 2}, {1}, static_cast<HResult>(0x800704C7), 0, false,
         "abertura do PDF: o Windows não conseguiu processar o PDF (0x800704C7)"},
        {"opening failed", {3}, {1}, static_cast<HResult>(0x80004005), 0, false,
         "abertura do PDF: o Windows não conseguiu processar o PDF (0x80004005)"},
        {"drawing failed", {1}, {0, 3}, 0, static_cast<HResult>(0x88982F50), false,
         "renderização da página: o Windows não conseguiu processar o PDF (0x88982F50)"},
        {"error code unreadable", {1}, {2}, 0, static_cast<HResult>(0x88982F50), true,
         "renderização da página: o Windows não conseguiu processar o PDF (0x00000000)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeWindows w;
        FakeClock t;
        w.render.png = fake.render.png;
        w.render.loadStatuses = c.load;
        w.render.renderStatuses = c.draw;
        w.render.loadError = c.loadError;
        w.render.renderError = c.drawError;
        // With the code unreadable the text shows zeros instead of 0x88982F50, while the failure
        // itself is still reported.
        if (c.errorCodeFails) w.render.fail["get_ErrorCode"] = kFail;
        Result<Image> image = win::platformRenderPage(w, t, kPdf, 0, 1240);
        ASSERT_FALSE(image);
        EXPECT_EQ(image.error().text(), c.text);
        // Each list costs one sleep for every status but its last. {0, 0, 2} and {1} make 3 + 1 -
        // 2 = 2 sleeps. When opening fails, the drawing list is {1} and adds none, so the formula
        // holds although it was not used.
        EXPECT_EQ(t.sleeps.size(), c.load.size() + c.draw.size() - 2);
        EXPECT_THAT(w.problems(), IsEmpty());
        EXPECT_EQ(w.log.back(), "RoUninitialize()");
    }
}

// The single status 0 is repeated for as long as the bridge asks, so only the clock can end the
// wait.
TEST_F(WinRender, DrawingThatNeverFinishesTimesOutAfterSixtySecondsOfPolling) {
    fake.render.renderStatuses = {0};
    Result<Image> image = run();
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error().text(), "renderização da página: tempo esgotado");
    // Asked at once, then every 3 ms until the deadline has passed.
    const auto first = std::find(fake.log.begin(), fake.log.end(), "get_Status(actionInfo)");
    ASSERT_NE(first, fake.log.end());
    EXPECT_EQ(*(first + 1), "sleep");
    // 20000 sleeps of 3 ms make exactly 60000 ms, which is not yet past the deadline; one more
    // sleep brings the clock to 60003.
    ASSERT_EQ(clock.sleeps.size(), 20001u);
    // ASSERT stops at the first odd sleep instead of reporting thousands of them.
    for (std::chrono::milliseconds s : clock.sleeps) ASSERT_EQ(s, std::chrono::milliseconds(3));
    EXPECT_EQ(clock.elapsed(), std::chrono::milliseconds(60003));
    // One more query than sleeps, because the first comes before any waiting.
    EXPECT_EQ(fake.count("get_Status(actionInfo)"), 20002u);
    EXPECT_EQ(fake.count("Release(actionInfo)"), 1u);
    // Results of an operation that has not finished must not be fetched, yet its info object is
    // still released.
    EXPECT_EQ(fake.count("GetResults(action)"), 0u);
}

// The answer arrives on query 20002, after 20001 sleeps, when the clock already reads 60003 ms. It
// is accepted, so the status has to be looked at before the deadline; the other order would throw
// away a finished operation.
TEST_F(WinRender, AnswerOnTheLastPollBeforeTheDeadlineCounts) {
    fake.render.loadStatuses = std::vector<std::int32_t>(20001, 0);
    fake.render.loadStatuses.push_back(1);
    Result<Image> image = run();
    ASSERT_TRUE(image) << image.error().text();
    EXPECT_EQ(clock.elapsed(), std::chrono::milliseconds(60003));
}

// Options only set the width, so any trouble with them falls back to the plain drawing call and
// must not cost the page.
TEST_F(WinRender, PageWithoutOptionsWhenTheyCannotBeMade) {
    struct Case {
        const char* what;
        // Three ways for a step to go wrong: the function cannot be found, the call returns a
        // failure, or the call succeeds but gives no object.
        std::string unavailable;
        std::string failing;
        std::string none;
        int width;
    };
    const Case cases[] = {
        {"RoActivateInstance missing", "RoActivateInstance", "", "", 1240},
        {"class not activated", "", "RoActivateInstance", "", 1240},
        {"no instance", "", "", "RoActivateInstance", 1240},
        {"no options interface", "", "QueryInterface(IPdfPageRenderOptions)", "", 1240},
        {"width refused", "", "put_DestinationWidth", "", 1240},
        {"drawing with options refused", "", "RenderWithOptionsToStreamAsync", "", 1240},
        {"no width", "", "", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeWindows w;
        FakeClock t;
        w.render.png = fake.render.png;
        if (!c.unavailable.empty()) w.unavailable[c.unavailable] = "ausente";
        if (!c.failing.empty()) w.render.fail[c.failing] = kFail;
        if (!c.none.empty()) w.render.none.insert(c.none);
        Result<Image> image = win::platformRenderPage(w, t, kPdf, 0, c.width);
        ASSERT_TRUE(image) << image.error().text();
        // Exactly one plain drawing call, also in the row where the call with options was tried
        // first and refused.
        EXPECT_THAT(w.calls("RenderToStreamAsync"), ElementsAre("RenderToStreamAsync(page, outputRAS)"));
        EXPECT_THAT(w.problems(), IsEmpty());
        // Without a width there is nothing to put in the options, so the function that would make
        // them is not even looked up.
        if (c.width == 0) {
            EXPECT_EQ(w.count("findProc(RoActivateInstance)"), 0u);
        }
    }
}

// Breaks one step at a time and expects its own text. The code in parentheses tells the two kinds
// apart: 0x80004005 for a call that failed, 0x00000000 for one that succeeded without giving an
// object, which must be treated as a failure too.
TEST_F(WinRender, EveryFailingStepHasItsText) {
    struct Case {
        std::string step;
        bool none;  // the step succeeds without an object
        std::string text;
    };
    // A name used more than once breaks at its first use: WindowsCreateString at the document's
    // class name and QueryInterface(IAsyncInfo) at the opening, hence that label.
    // SHCreateMemStream returns a pointer and no code, so its text has none; a failed Read is
    // reported as an incomplete image, also without a code.
    const Case cases[] = {
        {"SHCreateMemStream", true, "não foi possível carregar o PDF na memória"},
        {"CreateRandomAccessStreamOverStream(input)", false, "não foi possível preparar a leitura do PDF (0x80004005)"},
        {"CreateRandomAccessStreamOverStream(input)", true, "não foi possível preparar a leitura do PDF (0x00000000)"},
        {"WindowsCreateString", false, "WindowsCreateString (0x80004005)"},
        {"RoGetActivationFactory", false, "o leitor de PDF do Windows não está disponível (0x80004005)"},
        {"RoGetActivationFactory", true, "o leitor de PDF do Windows não está disponível (0x00000000)"},
        {"LoadFromStreamAsync", false, "falha ao abrir o PDF (0x80004005)"},
        {"LoadFromStreamAsync", true, "falha ao abrir o PDF (0x00000000)"},
        {"QueryInterface(IAsyncInfo)", false, "abertura do PDF: IAsyncInfo indisponível (0x80004005)"},
        {"QueryInterface(IAsyncInfo)", true, "abertura do PDF: IAsyncInfo indisponível (0x00000000)"},
        {"get_Status", false, "abertura do PDF: falha ao consultar o andamento (0x80004005)"},
        {"GetResults(load)", false, "falha ao abrir o PDF (0x80004005)"},
        {"GetResults(load)", true, "falha ao abrir o PDF (0x00000000)"},
        {"get_PageCount", false, "falha ao contar as páginas (0x80004005)"},
        {"GetPage", false, "falha ao abrir a página (0x80004005)"},
        {"GetPage", true, "falha ao abrir a página (0x00000000)"},
        {"CreateStreamOnHGlobal", false, "falha ao reservar memória para a imagem (0x80004005)"},
        {"CreateStreamOnHGlobal", true, "falha ao reservar memória para a imagem (0x00000000)"},
        {"CreateRandomAccessStreamOverStream(output)", false, "falha ao preparar a imagem (0x80004005)"},
        {"RenderToStreamAsync", false, "falha ao iniciar a renderização (0x80004005)"},
        {"RenderToStreamAsync", true, "falha ao iniciar a renderização (0x00000000)"},
        {"GetResults(action)", false, "falha ao renderizar a página (0x80004005)"},
        {"Seek(end)", false, "falha ao medir a imagem (0x80004005)"},
        {"Seek(set)", false, "falha ao ler a imagem (0x80004005)"},
        {"Read", false, "leitura incompleta da imagem"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step + (c.none ? " (none)" : ""));
        FakeWindows w;
        FakeClock t;
        w.render.png = fake.render.png;
        if (c.none) {
            w.render.none.insert(c.step);
        } else {
            w.render.fail[c.step] = kFail;
        }
        // Drawing without options is where RenderToStreamAsync is reached.
        const int width = c.step == "RenderToStreamAsync" ? 0 : 1240;
        Result<Image> image = win::platformRenderPage(w, t, kPdf, 0, width);
        ASSERT_FALSE(image);
        EXPECT_EQ(image.error().text(), c.text);
        // Wherever the run stops, what had been made up to that step must have been released, with
        // the apartment left after it.
        EXPECT_THAT(w.problems(), IsEmpty());
        EXPECT_EQ(w.log.back(), "RoUninitialize()");
    }
}

// Pages count from zero in the call and from one in the text: asking for 2 reports page 3, asking
// for -1 reports page 0. With two pages, 1 is the last valid index.
TEST_F(WinRender, PageOutsideWhatWindowsCounts) {
    fake.render.pageCount = 2;
    Result<Image> past = run(2);
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error().text(), "página 3 fora do intervalo (o Windows enxerga 2)");
    Result<Image> negative = run(-1);
    ASSERT_FALSE(negative);
    EXPECT_EQ(negative.error().text(), "página 0 fora do intervalo (o Windows enxerga 2)");
    // The range is checked before Windows is asked for the page, so neither bad index reaches
    // GetPage.
    EXPECT_EQ(fake.count("GetPage"), 0u);
    ASSERT_TRUE(run(1));
    EXPECT_THAT(fake.calls("GetPage"), ElementsAre("GetPage(document, 1)"));
}

// The size comes from seeking to the end of the output stream, and is judged before a buffer is
// filled. The larger value is one byte more than 256 MiB.
TEST_F(WinRender, ImageSizesRefusedBeforeReading) {
    for (std::uint64_t size : {std::uint64_t{0}, std::uint64_t{0x10000001}}) {
        SCOPED_TRACE(size);
        FakeWindows w;
        FakeClock t;
        w.render.png = fake.render.png;
        w.render.reportedSize = size;
        Result<Image> image = win::platformRenderPage(w, t, kPdf, 0, 1240);
        ASSERT_FALSE(image);
        EXPECT_EQ(image.error().text(), "imagem com tamanho inesperado (" + std::to_string(size) + " bytes)");
        // This prefix matches only the seek back to the start; the measuring seek, logged with 2
        // as its origin, has already taken place.
        EXPECT_EQ(w.count("Seek(output, 0, 0"), 0u);
        EXPECT_EQ(w.count("Read"), 0u);
        EXPECT_THAT(w.problems(), IsEmpty());
    }
}

// Read may return fewer bytes than requested, so the bridge has to keep reading until it has the
// measured size.
TEST_F(WinRender, ImageReadInPiecesAndShortStreams) {
    fake.render.readChunk = 7;
    ASSERT_TRUE(run());
    const std::size_t size = fake.render.png.size();
    // Division rounded up: 70 bytes would take 10 reads of 7, and 71 would take 11. Reading ends
    // once the size is reached, without a further empty read.
    EXPECT_EQ(fake.count("Read"), (size + 6) / 7);

    // A stream that says it holds more than it gives stops at its first empty read.
    FakeWindows w;
    FakeClock t;
    w.render.png = fake.render.png;
    // The first read gives all there is and the second, for the missing 10 bytes, gives none.
    // Treating that as the end keeps the loop from running forever.
    w.render.reportedSize = size + 10;
    Result<Image> image = win::platformRenderPage(w, t, kPdf, 0, 1240);
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error().text(), "leitura incompleta da imagem");
    EXPECT_EQ(w.count("Read"), 2u);
    EXPECT_THAT(w.problems(), IsEmpty());
}

// Every Windows call succeeds here and only the decoding fails. Just the start of the text is
// compared, as the rest is the decoder's own.
TEST_F(WinRender, UndecodableImage) {
    fake.render.png = "isto não é um PNG";
    Result<Image> image = run();
    ASSERT_FALSE(image);
    EXPECT_THAT(image.error().text(), StartsWith("imagem inválida devolvida pelo Windows: "));
}

// An empty PDF is refused without a single call, not even a look-up, so the same fake can serve
// the second half with a clean log.
TEST_F(WinRender, EmptyPdfAndMissingRenderer) {
    Result<Image> empty = win::platformRenderPage(fake, clock, "", 0, 1240);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().text(), "PDF vazio");
    EXPECT_THAT(fake.log, IsEmpty());

    // The reason given by the look-up is carried into the error text after the bridge's own words.
    fake.unavailable["SHCreateMemStream"] = "não foi possível carregar shlwapi.dll: erro 0x0000007E";
    Result<Image> missing = run();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(),
              "renderizador do Windows indisponível: não foi possível carregar shlwapi.dll: erro 0x0000007E");
    // The first missing function ends the look-up, before anything is made.
    EXPECT_THAT(fake.log, ElementsAre("findProc(RoInitialize)", "findProc(RoGetActivationFactory)",
                                      "findProc(WindowsCreateString)",
                                      "findProc(CreateRandomAccessStreamOverStream)",
                                      "findProc(SHCreateMemStream)"));
}

// Results 0 and 1 both count as success and each must be paired with one RoUninitialize. The third
// is negative: the apartment was not joined, so leaving it would undo someone else's join, but the
// page is drawn all the same.
TEST_F(WinRender, ApartmentLeftOnlyWhenJoined) {
    struct Case {
        HResult result;
        bool left;
    };
    for (const Case& c : {Case{0, true}, Case{1, true}, Case{static_cast<HResult>(0x80010106), false}}) {
        FakeWindows w;
        FakeClock t;
        w.render.png = fake.render.png;
        w.render.roInitialize = c.result;
        ASSERT_TRUE(win::platformRenderPage(w, t, kPdf, 0, 1240));
        EXPECT_EQ(w.count("RoUninitialize"), c.left ? 1u : 0u);
        EXPECT_THAT(w.problems(), IsEmpty());
    }
}

// The exceptions strike while different things are held: the output stream in Read, the options'
// class name in RoActivateInstance, the operation's info object in get_Status. Each must come back
// as an ordinary error instead of escaping.
TEST_F(WinRender, UnexpectedFailureIsCaughtAfterEverythingIsReleased) {
    for (const char* where : {"Read", "RoActivateInstance", "get_Status"}) {
        SCOPED_TRACE(where);
        FakeWindows w;
        FakeClock t;
        w.render.png = fake.render.png;
        w.render.throwAt = where;
        Result<Image> image = win::platformRenderPage(w, t, kPdf, 0, 1240);
        ASSERT_FALSE(image);
        EXPECT_EQ(image.error().text(), std::string("falha no renderizador: falha simulada em ") + where);
        EXPECT_THAT(w.problems(), IsEmpty());
        // Being last in the log shows that the apartment was left only after the objects were
        // released.
        EXPECT_EQ(w.log.back(), "RoUninitialize()");
    }
}

}  // namespace
}  // namespace tavrin::wintest
