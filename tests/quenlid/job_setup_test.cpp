// Argument conversion, numbers and the derived output name.
#include "chapter_para.h"
#include "job_setup.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::wstring decoded(const std::string &argument) {
    // The field has no initial value, and the return builds the string up to the first null, so
    // decode_argument must terminate it even for an empty or cut argument.
    wchar_t field[text_field_size];
    decode_argument(argument.c_str(), field);
    return field;
}

std::string encoded(const std::wstring &text) {
    // MB_LEN_MAX is the most bytes one wide character can take in any locale, so a full field fits
    // however it is encoded.
    char bytes[text_field_size * MB_LEN_MAX];
    size_t length = encode_text(text.c_str(), bytes, sizeof bytes);
    // Built from the returned length, so the result doesn't depend on a terminator and a wrong
    // length shows up in the comparison.
    return std::string(bytes, length);
}

TEST(ArgumentText, DecodesUtf8) {
    EXPECT_EQ(decoded("rec.wav"), L"rec.wav");
    EXPECT_EQ(decoded("録音 1.wav"), L"録音 1.wav");
    EXPECT_EQ(decoded(""), L"");
}

// An undecodable byte becomes 0xDC00 plus its value: 0xE9 turns into U+DCE9. The escapes stay
// within U+DC80 to U+DCFF, since bytes below 0x80 are plain ASCII.
TEST(ArgumentText, KeepsUndecodableBytesAsEscapes) {
    // Latin-1 "café", a cut UTF-8 sequence, and UTF-8 for U+DC80 itself, which
    // must not be confused with an escaped byte.
    EXPECT_EQ(decoded("caf\xe9.wav"), L"caf\xdce9.wav");
    EXPECT_EQ(decoded("a\xe3\x81"), L"a\xdce3\xdc81");
    EXPECT_EQ(decoded("\xed\xb2\x80"), L"\xdced\xdcb2\xdc80");
    // The second 0xE3 breaks off the first sequence but starts a valid one. Only the two stranded
    // bytes are escaped, and decoding resumes at that 0xE3 to give U+3042.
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
    // U+D800 is a surrogate outside the escape range, so it stands for no byte. The cast keeps it
    // apart from the "b", which a hex escape would swallow as another digit.
    EXPECT_EQ(encoded(std::wstring(L"a") + wchar_t(0xD800) + L"b"), "a?b");
}

TEST(ArgumentText, CutTo1023Characters) {
    EXPECT_EQ(decoded(std::string(1023, 'a')), std::wstring(1023, L'a'));
    EXPECT_EQ(decoded(std::string(1024, 'a')), std::wstring(1023, L'a'));
    EXPECT_EQ(decoded(std::string(5000, 'a')), std::wstring(1023, L'a'));
    // Characters, not bytes, are counted.
    std::string kana;
    // Each kana is three bytes in UTF-8, so a limit counted in bytes would leave only 341 of them.
    for (int i = 0; i < 1100; ++i) kana += "あ";
    EXPECT_EQ(decoded(kana), std::wstring(1023, L'あ'));
    // Escaped bytes count one character each.
    EXPECT_EQ(decoded(std::string(1030, '\xff')), std::wstring(1023, wchar_t(0xDCFF)));
}

// A number is the whole text: a sign, digits in base 0, nothing else.
TEST(Numbers, Base0AsAWholeAndClampedTo32Bits) {
    struct case_t {
        const wchar_t *text;
        bool taken;
        int32_t value;
    };
    const case_t cases[] = {
        {L"0", true, 0},
        {L"200", true, 200},
        {L"-5", true, -5},
        {L"+5", true, 5},
        {L"-0", true, 0},
        {L"0x1f4", true, 500},
        {L"0X1F4", true, 500},
        {L"010", true, 8},
        {L"\xFF16", true, 6},                // full-width 6
        {L"-\xFF15", true, -5},              // an ASCII sign before a full-width 5
        {L"\xFF10\xFF11\xFF10", true, 8},   // full-width 010, octal
        {L"2147483647", true, INT32_MAX},
        {L"2147483648", true, INT32_MAX},
        {L"4294967296", true, INT32_MAX},
        {L"99999999999999999999999", true, INT32_MAX},
        {L"0x7fffffffffffffffffff", true, INT32_MAX},
        {L"-2147483648", true, INT32_MIN},
        {L"-2147483649", true, INT32_MIN},
        {L"-4294967296", true, INT32_MIN},
        {L"12abc", false, 0},
        {L"abc", false, 0},
        {L"", false, 0},
        {L"-", false, 0},
        {L"+", false, 0},
        {L"0x", false, 0},
        {L"08", false, 0},
        {L"0xg", false, 0},
        {L" 7", false, 0},
        {L"7 ", false, 0},
        {L"+-7", false, 0},
        {L"0.5", false, 0},
        {L"\xFF0D\xFF15", false, 0},         // the full-width hyphen is no sign
        {L"\xFF21", false, 0},               // a full-width A is no hex digit
    };
    for (const case_t &c : cases) {
        // No row expects 12345, so a call that reports success without storing a number fails the
        // comparison. For refused text the value is left unchecked.
        int32_t value = 12345;
        EXPECT_EQ(read_number(c.text, &value), c.taken) << c.text;
        if (c.taken) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

std::wstring derived_name(const std::wstring &in_name) {
    chapter_para para{};
    // copy adds no terminator, hence the next line. The name must be shorter than the in_name
    // array; the longest passed here has 1020 characters.
    in_name.copy(para.in_name, in_name.size());
    para.in_name[in_name.size()] = L'\0';
    for (wchar_t &wc : para.out_name) wc = L'#';  // shows a missing terminator
    derive_out_name(&para);
    return para.out_name;
}

// Folders are not treated specially: in "dir.old/rec" the last dot is at index 3, so only "dir" is
// kept. Without a dot the whole name is kept.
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

// The suffix "_chapter.txt" has 12 characters, and 1011 + 12 = 1023, the same limit as for a
// decoded argument.
TEST(OutName, KeepsAtMost1011Characters) {
    const std::wstring long_name(1020, L'n');
    EXPECT_EQ(derived_name(long_name), std::wstring(1011, L'n') + L"_chapter.txt");
    EXPECT_EQ(derived_name(long_name).size(), 1023u);

    std::wstring dot_at_1010 = long_name;
    // This dot is the last character within the limit, so it still decides the cut and leaves 1010
    // characters.
    dot_at_1010[1010] = L'.';
    EXPECT_EQ(derived_name(dot_at_1010), std::wstring(1010, L'n') + L"_chapter.txt");

    std::wstring dot_at_1011 = long_name;
    // One place further on, the dot and the limit both cut at 1011, so the result equals that of
    // the name without a dot.
    dot_at_1011[1011] = L'.';
    EXPECT_EQ(derived_name(dot_at_1011), std::wstring(1011, L'n') + L"_chapter.txt");

    std::wstring exactly_1011(1011, L'n');
    EXPECT_EQ(derived_name(exactly_1011), exactly_1011 + L"_chapter.txt");
}

}  // namespace
