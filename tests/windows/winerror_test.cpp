// Windows codes as user texts, UTF-16 texts from and to Windows, and the
// identifiers the bridge hands over.
#include "platform/windows/winerror.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/windows/utf16.h"
#include "windows/fake_windows.h"

namespace tavrin::wintest {
namespace {

// Checks the conversions between Windows and the rest of the program: error codes to user texts,
// HRESULTs to errors, UTF-8 to and from UTF-16, and GUIDs to text. describeWinError looks in its
// own table first and then asks the system, so the fake's FormatMessageW log shows which path a
// code took. In this test each code is tried as 32 bits and again sign-extended to 64, and neither
// may reach the system.
TEST(DescribeWinError, EveryCodeOfTheTable) {
    struct Case {
        std::uint32_t code;
        const char* text;
    };
    const Case cases[] = {
        {0x00000005, "acesso negado à chave privada"},
        {0x80090010, "acesso negado à chave privada"},
        {0x000004C7, "operação cancelada pelo usuário"},
        {0x800704C7, "operação cancelada pelo usuário"},
        {0x8010006E, "operação cancelada pelo usuário"},
        {0x80090008, "algoritmo não suportado pelo provedor do certificado (0x80090008)"},
        {0x8009000D, "o certificado não tem chave privada disponível (0x8009000D)"},
        {0x80090016, "a chave privada não foi encontrada neste computador (0x80090016)"},
        {0x80090027, "parâmetro recusado pelo provedor do certificado (0x80090027)"},
        {0x8010000C, "cartão ou token não encontrado; conecte o dispositivo"},
        {0x80100069, "cartão ou token não encontrado; conecte o dispositivo"},
        {0x80100017, "cartão ou token não encontrado; conecte o dispositivo"},
        {0x8010002E, "cartão ou token não encontrado; conecte o dispositivo"},
        {0x80090030, "cartão ou token não encontrado; conecte o dispositivo"},
        {0x80090035, "cartão ou token não encontrado; conecte o dispositivo"},
        {0x8010006B, "PIN incorreto"},
        {0x8010006C, "o cartão ou token está bloqueado"},
    };
    for (const Case& c : cases) {
        FakeWindows fake;
        EXPECT_EQ(win::describeWinError(fake, c.code), c.text) << std::hex << c.code;
        // A negative code widened with its sign matches on its low 32 bits.
        const auto widened = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(c.code)));
        EXPECT_EQ(win::describeWinError(fake, widened), c.text) << std::hex << c.code;
        // The table needs no system text.
        EXPECT_TRUE(fake.calls("FormatMessageW").empty());
    }
}

// The code arrives sign-extended and is cut to 0x80070057 before the query. The log holds the
// single request for language 0x409, so the neutral text is not asked for once English is found.
// The line break at the end is dropped and the code appended.
TEST(DescribeWinError, OtherCodesTakeTheSystemTextInEnglishFirst) {
    FakeWindows fake;
    fake.messagesUS[0x80070057] = u"The parameter is incorrect.\r\n";
    fake.messagesNeutral[0x80070057] = u"O parâmetro está incorreto.\r\n";
    EXPECT_EQ(win::describeWinError(fake, 0xFFFFFFFF80070057ull), "The parameter is incorrect. (0x80070057)");
    EXPECT_THAT(fake.log, testing::ElementsAre("FormatMessageW(0x80070057, 0x409)"));
}

TEST(DescribeWinError, WithoutEnglishTheSystemsChoiceThenTheBareCode) {
    FakeWindows fake;
    fake.messagesNeutral[0x80092004] = u"Não foi possível localizar o objeto ou a propriedade.\n";
    EXPECT_EQ(win::describeWinError(fake, 0x80092004),
              "Não foi possível localizar o objeto ou a propriedade. (0x80092004)");
    EXPECT_EQ(win::describeWinError(fake, 0x8009FFFF), "erro 0x8009FFFF");
    // The longer prefix picks out the second code's calls, leaving out the two made for
    // 0x80092004.
    EXPECT_THAT(fake.calls("FormatMessageW(0x8009FFFF"),
                testing::ElementsAre("FormatMessageW(0x8009FFFF, 0x409)", "FormatMessageW(0x8009FFFF, 0x0)"));
}

// Failure is the sign bit of the low 32 bits: 0x80004005 fails whether it arrives negative or as a
// positive 64-bit value, while 0 and 1 do not.
TEST(HrError, FailureAndTextUseTheLow32Bits) {
    EXPECT_TRUE(win::hrFailed(static_cast<std::int32_t>(0x80004005)));
    EXPECT_TRUE(win::hrFailed(0x80004005));  // positive as a 64-bit value, negative in 32 bits
    EXPECT_FALSE(win::hrFailed(0));
    EXPECT_FALSE(win::hrFailed(1));  // S_FALSE
    EXPECT_EQ(win::hrError("falha ao abrir o PDF", static_cast<std::int32_t>(0x80070057)).text(),
              "falha ao abrir o PDF (0x80070057)");
    // The code is padded to eight digits and written even when it is zero.
    EXPECT_EQ(win::hrError("x", 0).text(), "x (0x00000000)");
}

TEST(Utf16, PointerToTextWithSurrogates) {
    EXPECT_EQ(win::utf16PtrToString(nullptr), "");
    const char16_t plain[] = u"C:\\Users\\João\\Downloads";
    EXPECT_EQ(win::utf16PtrToString(plain), "C:\\Users\\João\\Downloads");
    // 0xD83D and 0xDE00 combine into U+1F600, which takes four bytes in UTF-8.
    const char16_t pair[] = {u'a', 0xD83D, 0xDE00, u'b', 0};
    // The literal is split because b is a hex digit and would otherwise be read as part of the
    // \x80 escape.
    EXPECT_EQ(win::utf16PtrToString(pair), "a\xF0\x9F\x98\x80" "b");
    // A high surrogate before x, a lone low one and a high one before the terminator each become
    // U+FFFD (EF BF BD), and the x between them is kept.
    const char16_t unpaired[] = {0xD83D, u'x', 0xDE00, 0xDBFF, 0};
    EXPECT_EQ(win::utf16PtrToString(unpaired), "\xEF\xBF\xBDx\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Utf16, FromUtf8RefusesOnlyNul) {
    EXPECT_EQ(win::toUtf16("senha ç 😀"), std::u16string(u"senha ç 😀"));
    EXPECT_EQ(win::toUtf16(std::string("a\xFF" "b")), std::u16string(u"a\uFFFDb"));
    // The length is given because a string built from the bare literal would stop at the NUL and
    // test just "se". An invalid byte is replaced, as above, but a NUL is refused: it would cut
    // the text short wherever Windows reads up to the terminator.
    EXPECT_FALSE(win::toUtf16(std::string("se\0nha", 6)));
    EXPECT_EQ(win::toUtf16(""), std::u16string());
}

TEST(Utf16, WipeOnExitZeroesEveryUnitAndTheTerminator) {
    std::u16string secret;
    {
        // Created before the text is written, so it must clear the buffer the string holds when
        // the scope ends, not the one it held here. The string is declared outside the scope so
        // that it can be inspected afterwards.
        win::WipeOnExit wipe(secret);
        ASSERT_TRUE(win::toUtf16Into("segredo-longo-demais-para-o-buffer-interno", secret));
    }
    // The size stays at 42: the units are overwritten, not removed.
    ASSERT_EQ(secret.size(), 42u);
    // The bound includes size() itself, where the terminator sits.
    for (std::size_t i = 0; i <= secret.size(); ++i) EXPECT_EQ(secret.data()[i], 0) << i;
}

// The text form has braces, upper-case digits and zero-padded fields, as 00000036 shows. Comparing
// it whole exposes a wrong digit or swapped field in a constant, which would otherwise ask Windows
// for a different interface or folder.
TEST(Identifiers, WrittenInRegistryForm) {
    EXPECT_EQ(guidText(win::kIidPdfDocumentStatics), "{433A0B5F-C007-4788-90F2-08143D922599}");
    EXPECT_EQ(guidText(win::kIidPdfPageRenderOptions), "{3C98056F-B7CF-4C29-9A04-52D90267F425}");
    EXPECT_EQ(guidText(win::kIidRandomAccessStream), "{905A0FE1-BC53-11DF-8C49-001E4FC686DA}");
    EXPECT_EQ(guidText(win::kIidAsyncInfo), "{00000036-0000-0000-C000-000000000046}");
    EXPECT_EQ(guidText(win::kFolderIdDownloads), "{374DE290-123F-4565-9164-39C4925E467B}");
}

}  // namespace
}  // namespace tavrin::wintest
