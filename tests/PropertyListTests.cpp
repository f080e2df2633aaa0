// The property-list codec against the formats' rules: exact values at the edges, damaged files
// that must be refused (not misread), and shapes that must not cost stack or unbounded memory.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Foundation/Base64.h"
#include "Foundation/PropertyList.h"
#include "Foundation/Unicode.h"

using namespace Foundation;

namespace {

// A binary file by hand: `objects` are the encoded objects in order, object 0 is the top.
std::string binaryFile(const std::vector<std::string>& objects, unsigned refSize = 1) {
    std::string out = "bplist00";
    std::vector<uint64_t> offsets;
    for (const auto& object : objects) {
        offsets.push_back(out.size());
        out += object;
    }
    const uint64_t table = out.size();
    for (uint64_t offset : offsets) for (int i = 3; i >= 0; --i) out += char(offset >> (8 * i) & 0xFF);
    std::string trailer(32, '\0');
    trailer[6] = 4;
    trailer[7] = char(refSize);
    for (int i = 0; i < 8; ++i) trailer[8 + i] = char(uint64_t(objects.size()) >> (8 * (7 - i)) & 0xFF);
    for (int i = 0; i < 8; ++i) trailer[24 + i] = char(table >> (8 * (7 - i)) & 0xFF);
    return out + trailer;
}

std::string bytesFromHex(std::string_view hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += char(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return out;
}

std::string bytes(std::initializer_list<int> list) {
    std::string out;
    for (int b : list) out += char(b);
    return out;
}

// A one-entry dictionary {"k": "k"} stored after its key, as object 1 and the top. With
// `valueInside` false its value reference is left out of the object area, so a reader that bounds
// only the keys would take the offset table's first byte (0: the key again) for it.
std::string lastDictionary(bool valueInside) {
    std::string objects = "bplist00" + bytes({0x51, 'k'}) + bytes({0xD1, 0}) + (valueInside ? bytes({0}) : "");
    const auto table = char(objects.size());
    std::string trailer(32, '\0');
    trailer[6] = 4;   // offset size
    trailer[7] = 1;   // reference size
    trailer[15] = 2;  // objects
    trailer[23] = 1;  // the top one
    trailer[31] = table;
    return objects + bytes({0, 0, 0, 8, 0, 0, 0, 10}) + trailer;
}

PlistValue roundTrip(const PlistValue& value) {
    auto written = serializeBinaryPropertyList(value);
    EXPECT_TRUE(written.ok());
    auto back = parsePropertyList(*written);
    EXPECT_TRUE(back.ok()) << (back.ok() ? "" : back.error().localizedDescription);
    return back.ok() ? *back : PlistValue();
}

// `text` with each character widened to four bytes, as UTF-32 in either byte order.
std::string utf32(const std::string& text, bool bigEndian) {
    std::string out;
    for (char c : text) out += bigEndian ? std::string{'\0', '\0', '\0', c} : std::string{c, '\0', '\0', '\0'};
    return out;
}

// An XML document whose value is `inner` inside `levels` arrays.
std::string nestedXML(size_t levels, const std::string& inner) {
    std::string out = "<plist>";
    for (size_t i = 0; i < levels; ++i) out += "<array>";
    out += inner;
    for (size_t i = 0; i < levels; ++i) out += "</array>";
    return out + "</plist>";
}

// A binary file whose value is `inner` (one encoded object) inside `levels` one-element arrays.
std::string nestedBinary(size_t levels, const std::string& inner) {
    std::vector<std::string> objects;
    for (size_t i = 0; i < levels; ++i) objects.push_back(bytes({0xA1, int((i + 1) >> 8 & 0xFF), int((i + 1) & 0xFF)}));
    objects.push_back(inner);
    return binaryFile(objects, 2);
}

// An array of `references` references to one string of `length` bytes: what a writer that shares
// equal strings produces, and a way to make a small file decode to much more than its size.
std::string sharedStringFile(size_t references, size_t length) {
    std::string array = bytes({0xAF, 0x12});
    for (int i = 3; i >= 0; --i) array += char(references >> (8 * i) & 0xFF);
    array += std::string(references, '\1');
    std::string text = bytes({0x5F, 0x12});
    for (int i = 3; i >= 0; --i) text += char(length >> (8 * i) & 0xFF);
    text += std::string(length, 'x');
    return binaryFile({array, text});
}

PlistValue nested(size_t levels) {
    PlistValue value("leaf");
    for (size_t i = 0; i < levels; ++i) value = PlistValue(PlistArray{std::move(value)});
    return value;
}

}  // namespace

TEST(PropertyListCodec, EdgeValuesRoundTripExactly) {
    const std::vector<std::pair<const char*, PlistValue>> cases = {
        {"largest signed", PlistValue(int64_t(INT64_MAX))},
        {"smallest signed", PlistValue(int64_t(INT64_MIN))},
        {"2^63", PlistValue(uint64_t(1) << 63)},
        {"2^64 - 1", PlistValue(UINT64_MAX)},
        {"2^32", PlistValue(int64_t(1) << 32)},
        {"string with NUL", PlistValue(std::string("a\0b", 3))},
        {"UTF-16 string", PlistValue("澄屿 📷")},
        {"invalid UTF-8 kept", PlistValue(std::string("\xE9\xFF\xFE"))},
        {"unpaired surrogate kept", PlistValue(std::string("\xED\xA0\x80x"))},
        // Two halves kept apart are not the astral character they would pair into.
        {"surrogate halves stored apart", PlistValue(std::string("\xED\xA0\xBD\xED\xB3\xB7"))},
        {"surrogate halves apart, then text", PlistValue(std::string("a\xED\xA0\xBD\xED\xB3\xB7\xC3\xA9"))},
        {"date 1901-12-13", PlistValue(PlistDate::since1970(-2147483648.0))},
        {"date year 1", PlistValue(PlistDate::since1970(-62135596800.0))},
        {"date year 9999", PlistValue(PlistDate::since1970(253402300799.999999))},
        {"last second before 2001", PlistValue(PlistDate{-0.5})},
        {"NaN", PlistValue(std::nan(""))},
        {"empty data", PlistValue(PlistData{})},
        {"empty key", PlistValue(PlistDictionary{{"", PlistValue(true)}})},
        {"depth at the limit", nested(kMaxPlistDepth - 1)},
    };
    for (const auto& [name, value] : cases) EXPECT_EQ(roundTrip(PlistValue(PlistArray{value})), PlistValue(PlistArray{value})) << name;
}

TEST(PropertyListCodec, ReadsWhatTheFormatsAllow) {
    const std::string xmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";
    const std::string latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><plist><string>caf\xE9</string></plist>";
    std::string utf16 = "\xFF\xFE";
    for (char c : std::string("<?xml version=\"1.0\" encoding=\"UTF-16\"?><plist><string>x</string></plist>")) utf16 += std::string{c, '\0'};
    const std::vector<std::tuple<const char*, std::string, PlistValue>> cases = {
        {"16-byte integer 2^64 - 1", binaryFile({bytes({0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})}), PlistValue(UINT64_MAX)},
        {"16-byte integer -1", binaryFile({bytes({0x14, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})}), PlistValue(int64_t(-1))},
        {"8-byte integers are signed", binaryFile({bytes({0x13, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE})}), PlistValue(int64_t(-2))},
        {"4-byte integers are unsigned", binaryFile({bytes({0x12, 0xFF, 0xFF, 0xFF, 0xFF})}), PlistValue(int64_t(4294967295))},
        {"float32", binaryFile({bytes({0x22, 0x3F, 0xC0, 0, 0})}), PlistValue(1.5)},
        {"ASCII string with a high byte", binaryFile({bytes({0x51, 0xE9})}), PlistValue("\xE9")},
        {"shared string object", binaryFile({bytes({0xA2, 1, 1}), bytes({0x51, 'x'})}), PlistValue(PlistArray{"x", "x"})},
        {"dictionary stored after its key", lastDictionary(true), PlistValue(PlistDictionary{{"k", PlistValue("k")}})},
        {"XML integer 2^64 - 1", xmlHead + "<integer>18446744073709551615</integer></plist>", PlistValue(UINT64_MAX)},
        {"XML integer -2^63", xmlHead + "<integer>-9223372036854775808</integer></plist>", PlistValue(int64_t(INT64_MIN))},
        {"XML date 1901", xmlHead + "<date>1901-12-13T20:45:52Z</date></plist>", PlistValue(PlistDate::since1970(-2147483648.0))},
        {"XML date, day only", xmlHead + "<date>2001-01-02Z</date></plist>", PlistValue(PlistDate{86400})},
        {"XML references", xmlHead + "<string>&lt;&amp;&#x1F4F7;&#233;</string></plist>", PlistValue("<&📷é")},
        {"XML unpaired surrogate kept", xmlHead + "<string>&#xD800;</string></plist>", PlistValue("\xED\xA0\x80")},
        {"XML CDATA and CRLF", xmlHead + "<string><![CDATA[a<b]]>\r\nc</string></plist>", PlistValue("a<b\nc")},
        {"XML data over lines", xmlHead + "<data>\n\tAAH/\n</data></plist>", PlistValue(PlistData{{0, 1, 255}})},
        {"XML with a byte-order mark", "\xEF\xBB\xBF" + xmlHead + "<true/></plist>", PlistValue(true)},
        {"XML in ISO-8859-1", latin1, PlistValue("café")},
        {"XML in UTF-16 with a mark", utf16, PlistValue("x")},
        {"XML in UTF-32LE with a mark", "\xFF\xFE" + std::string(2, '\0') + utf32("<plist><string>x</string></plist>", false), PlistValue("x")},
        {"XML in UTF-32BE with a mark", std::string(2, '\0') + "\xFE\xFF" + utf32("<plist><string>x</string></plist>", true), PlistValue("x")},
        {"XML in UTF-32LE, no mark", utf32("<?xml version=\"1.0\" encoding=\"UTF-32LE\"?><plist><true/></plist>", false), PlistValue(true)},
        {"XML in UTF-32BE, no mark", utf32("<?xml version=\"1.0\"?><plist><string>y</string></plist>", true), PlistValue("y")},
        // Python's cp037 codec made these bytes: the declaration and "café" in EBCDIC.
        {"XML in EBCDIC (IBM037)", bytesFromHex("4c6fa7949340a58599a28996957e7ff14bf07f4085958396848995877e7fc9c2d4f0f3f77f6f6e4c979389a2a36e4ca2a3998995876e838186514c61a2a3998995876e4c61979389a2a36e"),
         PlistValue("café")},
        {"XML date on a leap day", xmlHead + "<date>2000-02-29T12:00:00Z</date></plist>", PlistValue(PlistDate{-26481600})},
        {"XML date on a leap day of 2400", xmlHead + "<date>2400-02-29T00:00:00Z</date></plist>", PlistValue(PlistDate{12596256000})},
        {"XML internal subset without entities", "<?xml version=\"1.0\"?><!DOCTYPE plist [<!-- a note > -->]><plist><string>x</string></plist>", PlistValue("x")},
        {"strings shared a thousand times", sharedStringFile(1000, 1000), PlistValue(PlistArray(1000, PlistValue(std::string(1000, 'x'))))},
        {"XML with the usual DOCTYPE", "<?xml version=\"1.0\"?><!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\"><plist><integer>0x10</integer></plist>", PlistValue(int64_t(16))},
    };
    for (const auto& [name, file, expected] : cases) {
        auto value = parsePropertyList(file);
        ASSERT_TRUE(value.ok()) << name << ": " << value.error().localizedDescription;
        EXPECT_EQ(*value, expected) << name;
    }
}

TEST(PropertyListCodec, DamagedFilesAreRefusedNotMisread) {
    std::string deepXML = "<plist>";
    for (size_t i = 0; i < kMaxPlistDepth + 1; ++i) deepXML += "<array>";
    std::vector<std::string> deepBinary;
    for (size_t i = 0; i < 100000; ++i) deepBinary.push_back(bytes({0xA1, 0, 0, 0}));
    // Each array refers to the next; four-byte references.
    for (size_t i = 0; i + 1 < deepBinary.size(); ++i)
        for (int k = 0; k < 4; ++k) deepBinary[i][1 + k] = char((i + 1) >> (8 * (3 - k)) & 0xFF);
    deepBinary.back() = bytes({0x50});
    // Twenty arrays that each hold the next one twice: 2^20 values from a few hundred bytes.
    std::vector<std::string> doubling;
    for (int i = 0; i < 20; ++i) doubling.push_back(bytes({0xA2, i + 1, i + 1}));
    doubling.push_back(bytes({0x50}));

    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty", ""},
        {"not a property list", "garbage bytes here"},
        {"wrong version", "bplist01" + binaryFile({bytes({0x09})}).substr(8)},
        {"reference past the objects", binaryFile({bytes({0xA1, 7})})},
        {"dictionary whose value references run past the objects", lastDictionary(false)},
        {"array containing itself", binaryFile({bytes({0xA1, 0})})},
        {"non-string key", binaryFile({bytes({0xD1, 1, 1}), bytes({0x10, 1})})},
        {"integer wider than 64 bits", binaryFile({bytes({0x14, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0})})},
        {"length past the end", binaryFile({bytes({0x5F, 0x13, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})})},
        {"UID", binaryFile({bytes({0x80, 1})})},
        {"null", binaryFile({bytes({0x00})})},
        {"nested 100,000 deep", binaryFile(deepBinary, 4)},
        {"repeated containers", binaryFile(doubling)},
        // 100 KB that would decode to 2.5 GB of copies of one string.
        {"one 50,000-byte string referenced 50,000 times", sharedStringFile(50000, 50000)},
        {"XML deeper than the limit", deepXML},
        {"XML declaring entities", "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY a \"b\">]><plist><string>&a;</string></plist>"},
        // Valid but for the declaration, which is never used: the same subset without it reads.
        {"XML declaring an unused entity", "<?xml version=\"1.0\"?><!DOCTYPE plist [<!-- a note > --><!ENTITY a \"b\">]><plist><string>x</string></plist>"},
        {"XML declaring a parameter entity", "<!DOCTYPE plist [<!ENTITY % p \"<!ENTITY a 'b'>\">]><plist><string>x</string></plist>"},
        {"XML with an unterminated internal subset", "<!DOCTYPE plist [<!-- ]> --><plist><string>x</string></plist>"},
        {"XML undeclared entity", "<plist><string>&ent;</string></plist>"},
        {"XML unknown element", "<plist><set/></plist>"},
        {"XML key without value", "<plist><dict><key>a</key></dict></plist>"},
        {"XML bad date", "<plist><date>2024-13-01T00:00:00Z</date></plist>"},
        // Dates that do not exist are refused, not moved to a neighbouring day or hour.
        {"XML date 2001-02-29", "<plist><date>2001-02-29T00:00:00Z</date></plist>"},
        {"XML date 2001-04-31", "<plist><date>2001-04-31Z</date></plist>"},
        {"XML date 2100-02-29", "<plist><date>2100-02-29T00:00:00Z</date></plist>"},
        {"XML date with a negative hour", "<plist><date>2001-01-01T-1:00:00Z</date></plist>"},
        {"XML date with a signed day", "<plist><date>2001-01-+1T00:00:00Z</date></plist>"},
        {"XML date of the year 0", "<plist><date>0000-01-01T00:00:00Z</date></plist>"},
        {"XML date at second 60", "<plist><date>2016-12-31T23:59:60Z</date></plist>"},
        {"XML date at hour 24", "<plist><date>2001-01-01T24:00:00Z</date></plist>"},
        {"XML date at minute 60", "<plist><date>2001-01-01T12:60:00Z</date></plist>"},
        {"XML integer past 64 bits", "<plist><integer>18446744073709551616</integer></plist>"},
        {"XML data not base64", "<plist><data>Q</data></plist>"},
        {"XML cut short", "<?xml version=\"1.0\"?><plist><dict><key>a</key>"},
        {"XML in an unknown encoding", "<?xml version=\"1.0\" encoding=\"x-no-such\"?><plist><true/></plist>"},
    };
    for (const auto& [name, file] : cases) EXPECT_FALSE(parsePropertyList(file).ok()) << name;
}

TEST(PropertyListCodec, WriterRefusesWhatTheReaderWouldRefuse) {
    EXPECT_FALSE(serializeBinaryPropertyList(nested(kMaxPlistDepth + 1)).ok());
    EXPECT_TRUE(serializeBinaryPropertyList(nested(kMaxPlistDepth)).ok());
    EXPECT_EQ(plistDepth(nested(5)), 6u);
}

// A container is one level whether it is empty or not and however it is spelled; whatever a reader
// takes, the writer writes back.
TEST(PropertyListCodec, OneDepthRuleForBothReadersAndTheWriter) {
    struct Case {
        const char* name;
        std::string xmlInner;
        std::string binaryInner;
        size_t levels;  // 1 when the inner value is a container itself
    };
    const std::vector<Case> cases = {
        {"self-closed array", "<array/>", bytes({0xA0}), 1},
        {"empty array", "<array></array>", bytes({0xA0}), 1},
        {"self-closed dict", "<dict/>", bytes({0xD0}), 1},
        {"empty dict", "<dict></dict>", bytes({0xD0}), 1},
        {"string", "<string>x</string>", bytes({0x51, 'x'}), 0},
        {"self-closed string", "<string/>", bytes({0x50}), 0},
    };
    for (const auto& c : cases) {
        for (size_t depth : {kMaxPlistDepth, kMaxPlistDepth + 1}) {
            const size_t around = depth - c.levels;
            for (const auto& [form, file] : {std::pair{"XML", nestedXML(around, c.xmlInner)}, std::pair{"binary", nestedBinary(around, c.binaryInner)}}) {
                auto value = parsePropertyList(file);
                EXPECT_EQ(value.ok(), depth <= kMaxPlistDepth) << c.name << ", " << form << ", " << depth << " levels";
                if (value.ok()) EXPECT_TRUE(serializeBinaryPropertyList(*value).ok()) << c.name << ", " << form << ": read but not written back";
            }
        }
    }
}

TEST(Unicode, InvalidSequencesBecomeReplacementCharacters) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain", "plain"}, {"\xE9", "\xEF\xBF\xBD"}, {"a\xFF\xFE" "b", "a\xEF\xBF\xBD\xEF\xBF\xBD" "b"},
        {"\xED\xA0\x80", "\xEF\xBF\xBD"}, {"澄屿", "澄屿"}, {"\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(validUTF8(input), expected) << input;
}

// The test vectors of RFC 4648, section 10, both ways.
TEST(Base64, TheStandardVectorsBothWays) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : cases) {
        const std::vector<uint8_t> bytes(plain.begin(), plain.end());
        EXPECT_EQ(base64Encode(bytes), encoded) << plain;
        EXPECT_EQ(base64Decode(encoded), bytes) << encoded;
    }
}
