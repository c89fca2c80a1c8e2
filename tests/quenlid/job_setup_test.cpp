// Argument conversion, numbers and the derived output name.
#include "chapter_para.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::wstring decoded(const std::string &argument) {
    wchar_t field[text_field_size];
    decode_argument(argument.c_str(), field);
    return field;
}

std::string encoded(const std::wstring &text) {
    char bytes[text_field_size * MB_LEN_MAX];
    size_t length = encode_text(text.c_str(), bytes, sizeof bytes);
    return std::string(bytes, length);
}

TEST(ArgumentText, DecodesUtf8) {
    EXPECT_EQ(decoded("rec.wav"), L"rec.wav");
    EXPECT_EQ(decoded("録音 1.wav"), L"録音 1.wav");
    EXPECT_EQ(decoded(""), L"");
}

TEST(ArgumentText, KeepsUndecodableBytesAsEscapes) {
    // Latin-1 "café", a cut UTF-8 sequence, and UTF-8 for U+DC80 itself, which
    // must not be confused with an escaped byte.
    EXPECT_EQ(decoded("caf\xe9.wav"), L"caf\xdce9.wav");
    EXPECT_EQ(decoded("a\xe3\x81"), L"a\xdce3\xdc81");
    EXPECT_EQ(decoded("\xed\xb2\x80"), L"\xdced\xdcb2\xdc80");
    EXPECT_EQ(decoded("\xe3\x81\xe3\x81\x82"), L"\xdce3\xdc81\x3042");
}

TEST(ArgumentText, EncodingGivesBackTheBytesGiven) {
    const std::vector<std::string> arguments = {
        "plain.wav", "録音.wav", "caf\xe9.wav", "a\xe3\x81", "\xed\xb2\x80", "\xff\xfe\x80x",
    };
    for (const std::string &argument : arguments)
        EXPECT_EQ(encoded(decoded(argument)), argument) << argument;
}

TEST(ArgumentText, UnencodableCharacterBecomesQuestionMark) {
    EXPECT_EQ(encoded(std::wstring(L"a") + wchar_t(0xD800) + L"b"), "a?b");
}

TEST(ArgumentText, CutTo1023Characters) {
    EXPECT_EQ(decoded(std::string(1023, 'a')), std::wstring(1023, L'a'));
    EXPECT_EQ(decoded(std::string(1024, 'a')), std::wstring(1023, L'a'));
    EXPECT_EQ(decoded(std::string(5000, 'a')), std::wstring(1023, L'a'));
    // Characters, not bytes, are counted.
    std::string kana;
    for (int i = 0; i < 1100; ++i) kana += "あ";
    EXPECT_EQ(decoded(kana), std::wstring(1023, L'あ'));
    // Escaped bytes count one character each.
    EXPECT_EQ(decoded(std::string(1030, '\xff')), std::wstring(1023, wchar_t(0xDCFF)));
}

TEST(Numbers, Base0AndClampedTo32Bits) {
    struct case_t {
        const char *argument;
        int32_t value;
    };
    const case_t cases[] = {
        {"0", 0},
        {"200", 200},
        {"-5", -5},
        {"0x1f4", 500},
        {"010", 8},
        {"12abc", 12},
        {"abc", 0},
        {"", 0},
        {"2147483647", INT32_MAX},
        {"2147483648", INT32_MAX},
        {"4294967296", INT32_MAX},
        {"99999999999999999999999", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"-2147483649", INT32_MIN},
        {"-4294967296", INT32_MIN},
    };
    for (const case_t &c : cases) EXPECT_EQ(number_from_argument(c.argument), c.value) << c.argument;
}

std::wstring derived_name(const std::wstring &in_name) {
    chapter_para para{};
    in_name.copy(para.in_name, in_name.size());
    para.in_name[in_name.size()] = L'\0';
    for (wchar_t &wc : para.out_name) wc = L'#';  // shows a missing terminator
    derive_out_name(&para);
    return para.out_name;
}

TEST(OutName, LastDotOfTheWholePathIsReplaced) {
    struct case_t {
        const wchar_t *in_name;
        const wchar_t *out_name;
    };
    const case_t cases[] = {
        {L"rec.wav", L"rec_chapter.txt"},
        {L"rec", L"rec_chapter.txt"},
        {L"a.b.c", L"a.b_chapter.txt"},
        {L"dir.old/rec", L"dir_chapter.txt"},
        {L"dir.old\\rec", L"dir_chapter.txt"},
        {L".wav", L"_chapter.txt"},
        {L"./rec", L"_chapter.txt"},
        {L"../rec", L"._chapter.txt"},
        {L"rec.", L"rec_chapter.txt"},
        {L"録音.wav", L"録音_chapter.txt"},
    };
    for (const case_t &c : cases) EXPECT_EQ(derived_name(c.in_name), c.out_name) << c.in_name;
}

TEST(OutName, KeepsAtMost1011Characters) {
    const std::wstring long_name(1020, L'n');
    EXPECT_EQ(derived_name(long_name), std::wstring(1011, L'n') + L"_chapter.txt");
    EXPECT_EQ(derived_name(long_name).size(), 1023u);

    std::wstring dot_at_1010 = long_name;
    dot_at_1010[1010] = L'.';
    EXPECT_EQ(derived_name(dot_at_1010), std::wstring(1010, L'n') + L"_chapter.txt");

    std::wstring dot_at_1011 = long_name;
    dot_at_1011[1011] = L'.';
    EXPECT_EQ(derived_name(dot_at_1011), std::wstring(1011, L'n') + L"_chapter.txt");

    std::wstring exactly_1011(1011, L'n');
    EXPECT_EQ(derived_name(exactly_1011), exactly_1011 + L"_chapter.txt");
}

}  // namespace
