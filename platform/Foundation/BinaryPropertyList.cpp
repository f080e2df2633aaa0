// The binary property-list format ("bplist00"): a header, the objects, a table of their offsets
// and a 32-byte trailer that says how wide offsets and object references are, how many objects
// there are, which one is the top and where the table starts. Each object begins with a marker
// byte: the high nibble is its type, the low one its length (15: the length follows as an integer).
//
// The reader walks containers with an explicit stack, so nesting costs heap, not stack. Every
// object is read once per reference, so a file can name one object many times over: two budgets,
// both linear in the file's size, keep what it decodes to in proportion. One counts values (no
// more than the file has bytes: only repeated containers exceed it), the other the bytes of
// strings and data, charged per reference before they are copied. Files that writers make, which
// store an equal string once and refer to it wherever it occurs, stay far below both; a file
// beyond either, or whose references loop, is damaged.
#include <algorithm>
#include <bit>
#include <optional>
#include <cmath>
#include <cstring>

#include "Foundation/AllocationFailure.h"
#include "Foundation/PropertyList.h"
#include "Foundation/Unicode.h"

namespace Foundation {

namespace {

constexpr std::string_view kMagic = "bplist00";
constexpr size_t kTrailerSize = 32;
// Decoded string and data bytes a file may yield: any file up to the floor, and beyond it many
// times the file's size. A 100 KB file naming one 50 KB string 50,000 times would yield 2.5 GB.
constexpr uint64_t kDecodedBytesFloor = uint64_t(16) << 20;
constexpr uint64_t kDecodedBytesPerFileByte = 16;

enum Marker : uint8_t {
    kFalse = 0x08, kTrue = 0x09,
    kInteger = 0x1, kReal = 0x2, kDate = 0x3, kData = 0x4, kASCIIString = 0x5, kUTF16String = 0x6,
    kArray = 0xA, kDictionary = 0xD,
};

Error damaged(const std::string& why) { return Error::withDescription("binary property list: " + why); }

}  // namespace

// Whether a read builds the values or only checks the file, with the same checks and errors.
enum class Reading { build, checkOnly };

class BinaryPropertyListReader {
public:
    BinaryPropertyListReader(std::string_view bytes, Reading reading) : m_bytes(bytes), m_build(reading == Reading::build) {}

    Result<PlistValue> read() {
        TRY(readTrailer());
        m_onPath.assign(m_objectCount, false);
        // Each reference yields one value; a file whose references would yield more values than it
        // has bytes repeats containers, which no writer does, and could expand without bound.
        m_budget = m_bytes.size();
        m_bytesBudget = kDecodedBytesFloor + kDecodedBytesPerFileByte * m_bytes.size();

        auto top = TRY(start(m_topObject));
        if (top) return std::move(*top);
        while (true) {
            Frame& frame = m_stack.back();
            if (frame.next == frame.count) {
                PlistValue finished = std::move(frame.value);
                m_onPath[frame.object] = false;
                m_stack.pop_back();
                if (m_stack.empty()) return finished;
                attach(m_stack.back(), std::move(finished));
                continue;
            }
            const bool isDictionary = frame.isDictionary;
            uint64_t valueRef = reference(frame.refsAt, isDictionary ? frame.count + frame.next : frame.next);
            if (isDictionary) frame.key = TRY(readKey(reference(frame.refsAt, frame.next)));
            // `frame` may move when start() pushes, so it is not used past this point.
            auto child = TRY(start(valueRef));
            if (child) attach(m_stack.back(), std::move(*child));
        }
    }

    // What the view reads, in a file that read() passed in Reading::checkOnly: no error can occur.
    struct Shape {
        unsigned type = 0;
        uint64_t count = 0;  // of bytes, UTF-16 units, items or entries
        size_t at = 0;       // where they start
    };
    Shape shape(uint64_t object) const {
        Shape shape;
        shape.at = objectOffset(object).value();
        shape.type = byte(shape.at) >> 4;
        if (shape.type == kData || shape.type == kASCIIString || shape.type == kUTF16String || shape.type == kArray || shape.type == kDictionary)
            shape.count = length(shape.at).value();
        return shape;
    }
    uint64_t topObject() const { return m_topObject; }
    uint64_t referenceAt(size_t refsAt, uint64_t index) const { return reference(refsAt, index); }
    std::string_view slice(size_t at, size_t size) const { return m_bytes.substr(at, size); }
    // A number, boolean or date: built as the full read builds it.
    PlistValue scalar(uint64_t object) {
        m_budget = 1;
        return std::move(*start(object).value());
    }

private:
    struct Frame {
        uint64_t object = 0;
        PlistValue value;
        bool isDictionary = false;
        uint64_t count = 0, next = 0;
        size_t refsAt = 0;
        std::string key;
    };

    unsigned byte(size_t at) const { return static_cast<unsigned char>(m_bytes[at]); }
    uint64_t bigEndian(size_t at, size_t size) const {
        uint64_t value = 0;
        for (size_t i = 0; i < size; ++i) value = value << 8 | byte(at + i);
        return value;
    }
    // True when `count` items of `width` bytes fit between `at` and the end of the object area.
    bool fits(size_t at, uint64_t count, uint64_t width) const {
        return at <= m_objectsEnd && count <= (m_objectsEnd - at) / width;
    }
    uint64_t reference(size_t refsAt, uint64_t index) const { return bigEndian(refsAt + size_t(index) * m_refSize, m_refSize); }

    Result<void> readTrailer() {
        if (m_bytes.size() < kMagic.size() + kTrailerSize || m_bytes.substr(0, kMagic.size()) != kMagic)
            return damaged("no header or trailer");
        const size_t trailer = m_bytes.size() - kTrailerSize;
        m_offsetSize = byte(trailer + 6);
        m_refSize = byte(trailer + 7);
        m_objectCount = bigEndian(trailer + 8, 8);
        m_topObject = bigEndian(trailer + 16, 8);
        const uint64_t table = bigEndian(trailer + 24, 8);
        if (m_offsetSize < 1 || m_offsetSize > 8 || m_refSize < 1 || m_refSize > 8) return damaged("bad offset or reference size");
        if (m_objectCount == 0 || m_topObject >= m_objectCount) return damaged("bad object count or top object");
        if (table < kMagic.size() || table > trailer || m_objectCount > (trailer - table) / m_offsetSize)
            return damaged("the offset table lies outside the file");
        m_table = size_t(table);
        m_objectsEnd = m_table;
        return {};
    }

    Result<size_t> objectOffset(uint64_t object) const {
        if (object >= m_objectCount) return damaged("a reference names no object");
        const uint64_t offset = bigEndian(m_table + size_t(object) * m_offsetSize, m_offsetSize);
        if (offset < kMagic.size() || offset >= m_objectsEnd) return damaged("an object lies outside the file");
        return size_t(offset);
    }

    // The length in a marker's low nibble, or the integer after it; `at` moves past both.
    Result<uint64_t> length(size_t& at) const {
        const unsigned info = byte(at) & 0x0F;
        ++at;
        if (info != 0x0F) return uint64_t(info);
        if (at >= m_objectsEnd || (byte(at) >> 4) != kInteger || (byte(at) & 0x0F) > 3) return damaged("bad length");
        const size_t size = size_t(1) << (byte(at) & 0x0F);
        if (!fits(at + 1, size, 1)) return damaged("a length runs past the objects");
        const uint64_t value = bigEndian(at + 1, size);
        at += 1 + size;
        return value;
    }

    // Charges `bytes` decoded bytes against the file's budget before they are made.
    Result<void> charge(uint64_t bytes) {
        if (bytes > m_bytesBudget) return damaged("references repeat strings or data beyond " + std::to_string(kDecodedBytesPerFileByte) + " times the size of the file");
        m_bytesBudget -= bytes;
        return {};
    }

    Result<std::string> readString(size_t at) {
        const unsigned type = byte(at) >> 4;
        if (type != kASCIIString && type != kUTF16String) return damaged("a dictionary key is not a string");
        const uint64_t count = TRY(length(at));
        const uint64_t width = type == kASCIIString ? 1 : 2;
        if (!fits(at, count, width)) return damaged("a string runs past the objects");
        TRY(charge(width == 1 ? count : count * 3));  // a UTF-16 unit takes up to three bytes in UTF-8
        if (!m_build) return std::string();
        const std::string_view raw = m_bytes.substr(at, size_t(count * width));
        // An "ASCII" string keeps its bytes as they are, even those above 127 that careless writers leave.
        return type == kASCIIString ? std::string(raw) : utf16BigEndianToUTF8(raw);
    }

    Result<std::string> readKey(uint64_t object) {
        if (m_budget-- == 0) return damaged("references repeat beyond the size of the file");
        return readString(TRY(objectOffset(object)));
    }

    // Reads a scalar, or pushes a frame for a container and gives none.
    Result<std::optional<PlistValue>> start(uint64_t object) {
        if (m_budget-- == 0) return damaged("references repeat beyond the size of the file");
        size_t at = TRY(objectOffset(object));
        const unsigned marker = byte(at), type = marker >> 4, info = marker & 0x0F;
        switch (type) {
        case 0x0:
            if (marker == kFalse || marker == kTrue) return std::optional<PlistValue>(PlistValue(marker == kTrue));
            return damaged("null and fill objects are not values");
        case kInteger: return std::optional<PlistValue>(TRY(readInteger(at + 1, info)));
        case kReal:
            if (info == 2 && fits(at + 1, 4, 1))
                return std::optional<PlistValue>(PlistValue(double(std::bit_cast<float>(uint32_t(bigEndian(at + 1, 4))))));
            if (info == 3 && fits(at + 1, 8, 1)) return std::optional<PlistValue>(PlistValue(std::bit_cast<double>(bigEndian(at + 1, 8))));
            return damaged("bad real number");
        case kDate:
            if (info == 3 && fits(at + 1, 8, 1))
                return std::optional<PlistValue>(PlistValue(PlistDate{std::bit_cast<double>(bigEndian(at + 1, 8))}));
            return damaged("bad date");
        case kData: {
            const uint64_t count = TRY(length(at));
            if (!fits(at, count, 1)) return damaged("data runs past the objects");
            TRY(charge(count));
            if (!m_build) return std::optional<PlistValue>(PlistValue());
            const auto* begin = reinterpret_cast<const uint8_t*>(m_bytes.data() + at);
            return std::optional<PlistValue>(PlistValue(PlistData{std::vector<uint8_t>(begin, begin + count)}));
        }
        case kASCIIString:
        case kUTF16String: return std::optional<PlistValue>(PlistValue(TRY(readString(at))));
        case kArray:
        case kDictionary: {
            const uint64_t count = TRY(length(at));
            if (!fits(at, count, uint64_t(m_refSize) * (type == kDictionary ? 2 : 1))) return damaged("a container runs past the objects");
            if (m_onPath[object]) return damaged("a container contains itself");
            if (m_stack.size() >= kMaxPlistDepth) return damaged("nesting deeper than " + std::to_string(kMaxPlistDepth) + " levels");
            m_onPath[object] = true;
            Frame frame;
            frame.object = object;
            frame.isDictionary = type == kDictionary;
            if (m_build) frame.value = type == kArray ? PlistValue(PlistArray{}) : PlistValue(PlistDictionary{});
            // No room is reserved for the items: containers may share their references' bytes, so
            // 2,048 nested ones could each claim most of the file and reserve gigabytes between them.
            frame.count = count;
            frame.refsAt = at;
            m_stack.push_back(std::move(frame));
            return std::optional<PlistValue>();
        }
        default: return damaged("unsupported object type " + std::to_string(type));
        }
    }

    Result<PlistValue> readInteger(size_t at, unsigned info) const {
        if (info > 4 || !fits(at, size_t(1) << info, 1)) return damaged("bad integer");
        if (info < 3) return PlistValue(int64_t(bigEndian(at, size_t(1) << info)));  // 1, 2 and 4 bytes are unsigned
        if (info == 3) return PlistValue(int64_t(bigEndian(at, 8)));                 // 8 bytes are signed
        // Sixteen bytes: a signed 128-bit number, which a suite uses for 2^63 to 2^64 - 1.
        const uint64_t high = bigEndian(at, 8), low = bigEndian(at + 8, 8);
        if (high == 0) return PlistValue(low);
        if (high == UINT64_MAX && low > uint64_t(INT64_MAX)) return PlistValue(int64_t(low));
        return damaged("an integer outside 64 bits");
    }

    void attach(Frame& parent, PlistValue value) const {
        if (!m_build) {
            ++parent.next;
            return;
        }
        if (auto* array = parent.value.get<PlistArray>()) array->push_back(std::move(value));
        else parent.value.get<PlistDictionary>()->insert_or_assign(std::move(parent.key), std::move(value));
        ++parent.next;
    }

    std::string_view m_bytes;
    bool m_build;
    unsigned m_offsetSize = 0, m_refSize = 0;
    uint64_t m_objectCount = 0, m_topObject = 0;
    size_t m_table = 0, m_objectsEnd = 0;
    uint64_t m_budget = 0;       // values still allowed
    uint64_t m_bytesBudget = 0;  // decoded string and data bytes still allowed
    std::vector<bool> m_onPath;
    std::vector<Frame> m_stack;
};

namespace {

// Writes objects breadth first: every container's children get consecutive numbers, so a
// container only needs the number of its first child. No recursion, whatever the nesting.
class BinaryWriter {
public:
    Result<std::string> write(const PlistValue& root) {
        TRY(number(root));
        m_refSize = bytesFor(m_objects.size());
        m_out.append(kMagic);
        std::vector<uint64_t> offsets;
        offsets.reserve(m_objects.size());
        for (size_t i = 0; i < m_objects.size(); ++i) {
            offsets.push_back(m_out.size());
            writeObject(i);
        }
        const uint64_t table = m_out.size();
        const unsigned offsetSize = bytesFor(table);
        for (uint64_t offset : offsets) appendBigEndian(offset, offsetSize);
        m_out.append(6, '\0');
        m_out += char(offsetSize);
        m_out += char(m_refSize);
        appendBigEndian(m_objects.size(), 8);
        appendBigEndian(0, 8);
        appendBigEndian(table, 8);
        return std::move(m_out);
    }

private:
    struct Object {
        const PlistValue* value = nullptr;  // none for a dictionary key
        const std::string* key = nullptr;
        uint64_t firstChild = 0;
        uint32_t depth = 1;
    };

    Result<void> number(const PlistValue& root) {
        m_objects.push_back(Object{&root, nullptr, 0, 1});
        for (size_t i = 0; i < m_objects.size(); ++i) {
            const Object object = m_objects[i];
            if (!object.value) continue;
            if (object.depth > kMaxPlistDepth && (object.value->is<PlistArray>() || object.value->is<PlistDictionary>()))
                return Error::withDescription("the value nests deeper than " + std::to_string(kMaxPlistDepth) + " levels");
            m_objects[i].firstChild = m_objects.size();
            if (const auto* array = object.value->get<PlistArray>()) {
                for (const auto& item : *array) m_objects.push_back(Object{&item, nullptr, 0, object.depth + 1});
            } else if (const auto* dict = object.value->get<PlistDictionary>()) {
                for (const auto& entry : *dict) m_objects.push_back(Object{nullptr, &entry.first, 0, object.depth + 1});
                for (const auto& entry : *dict) m_objects.push_back(Object{&entry.second, nullptr, 0, object.depth + 1});
            }
        }
        return {};
    }

    static unsigned bytesFor(uint64_t value) {
        if (value < (uint64_t(1) << 8)) return 1;
        if (value < (uint64_t(1) << 16)) return 2;
        if (value < (uint64_t(1) << 32)) return 4;
        return 8;
    }
    void appendBigEndian(uint64_t value, unsigned size) {
        for (unsigned i = size; i-- > 0;) m_out += char(value >> (8 * i) & 0xFF);
    }
    void marker(unsigned type, uint64_t count) {
        if (count < 15) {
            m_out += char(type << 4 | count);
            return;
        }
        m_out += char(type << 4 | 0x0F);
        const unsigned size = bytesFor(count);
        m_out += char(kInteger << 4 | std::countr_zero(size));
        appendBigEndian(count, size);
    }

    void writeString(const std::string& text) {
        const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        if (!ascii) {
            if (auto units = utf8ToUTF16(text)) {
                marker(kUTF16String, units->size());
                for (char16_t unit : *units) appendBigEndian(unit, 2);
                return;
            }
        }
        // Plain ASCII, bytes that are not UTF-8 at all, or surrogate halves kept apart: stored as
        // they are, so they read back the same.
        marker(kASCIIString, text.size());
        m_out += text;
    }

    void writeObject(size_t index) {
        const Object& object = m_objects[index];
        if (object.key) return writeString(*object.key);
        struct Visitor {
            BinaryWriter& w;
            const Object& object;
            void operator()(const std::string& text) const { w.writeString(text); }
            void operator()(int64_t number) const {
                if (number < 0) {
                    w.m_out += char(kInteger << 4 | 3);
                    w.appendBigEndian(uint64_t(number), 8);
                    return;
                }
                const unsigned size = number < (int64_t(1) << 32) ? bytesFor(uint64_t(number)) : 8;
                w.m_out += char(kInteger << 4 | std::countr_zero(size));
                w.appendBigEndian(uint64_t(number), size);
            }
            void operator()(PlistUnsigned number) const {
                w.m_out += char(kInteger << 4 | 4);
                w.appendBigEndian(0, 8);
                w.appendBigEndian(number.value, 8);
            }
            void operator()(double number) const {
                w.m_out += char(kReal << 4 | 3);
                w.appendBigEndian(std::bit_cast<uint64_t>(number), 8);
            }
            void operator()(bool flag) const { w.m_out += char(flag ? kTrue : kFalse); }
            void operator()(const PlistDate& date) const {
                w.m_out += char(kDate << 4 | 3);
                w.appendBigEndian(std::bit_cast<uint64_t>(date.secondsSinceReferenceDate), 8);
            }
            void operator()(const PlistData& data) const {
                w.marker(kData, data.bytes.size());
                w.m_out.append(reinterpret_cast<const char*>(data.bytes.data()), data.bytes.size());
            }
            void operator()(const PlistArray& array) const {
                w.marker(kArray, array.size());
                for (size_t i = 0; i < array.size(); ++i) w.appendBigEndian(object.firstChild + i, w.m_refSize);
            }
            void operator()(const PlistDictionary& dict) const {
                w.marker(kDictionary, dict.size());
                for (size_t i = 0; i < 2 * dict.size(); ++i) w.appendBigEndian(object.firstChild + i, w.m_refSize);
            }
        };
        std::visit(Visitor{*this, object}, object.value->storage());
    }

    std::vector<Object> m_objects;
    unsigned m_refSize = 1;
    std::string m_out;
};

}  // namespace

Result<PlistValue> parseBinaryPropertyList(std::string_view bytes) {
    return withoutAllocationFailure("read the property list", [&] { return BinaryPropertyListReader(bytes, Reading::build).read(); });
}

Result<std::string> serializeBinaryPropertyList(const PlistValue& value) {
    return withoutAllocationFailure("write the property list", [&] { return BinaryWriter().write(value); });
}

Result<BinaryPropertyListView> BinaryPropertyListView::open(std::string_view bytes) {
    return withoutAllocationFailure("read the property list", [&]() -> Result<BinaryPropertyListView> {
        auto reader = std::make_shared<BinaryPropertyListReader>(bytes, Reading::checkOnly);
        TRY(reader->read());
        BinaryPropertyListView view;
        view.m_reader = std::move(reader);
        return view;
    });
}

BinaryPropertyListView::Object BinaryPropertyListView::top() const { return m_reader->topObject(); }

BinaryPropertyListView::Kind BinaryPropertyListView::kind(Object object) const {
    switch (m_reader->shape(object).type) {
    case kArray: return Kind::array;
    case kDictionary: return Kind::dictionary;
    case kASCIIString:
    case kUTF16String: return Kind::string;
    case kData: return Kind::data;
    default: return Kind::scalar;
    }
}

uint64_t BinaryPropertyListView::count(Object container) const { return m_reader->shape(container).count; }

BinaryPropertyListView::Object BinaryPropertyListView::item(Object array, uint64_t index) const {
    return m_reader->referenceAt(m_reader->shape(array).at, index);
}

BinaryPropertyListView::Object BinaryPropertyListView::key(Object dictionary, uint64_t index) const {
    return m_reader->referenceAt(m_reader->shape(dictionary).at, index);
}

BinaryPropertyListView::Object BinaryPropertyListView::value(Object dictionary, uint64_t index) const {
    const auto shape = m_reader->shape(dictionary);
    return m_reader->referenceAt(shape.at, shape.count + index);
}

std::string_view BinaryPropertyListView::string(Object object, std::string& storage) const {
    const auto shape = m_reader->shape(object);
    if (shape.type == kASCIIString) return m_reader->slice(shape.at, size_t(shape.count));
    storage = utf16BigEndianToUTF8(m_reader->slice(shape.at, size_t(shape.count) * 2));
    return storage;
}

std::span<const uint8_t> BinaryPropertyListView::data(Object object) const {
    const auto shape = m_reader->shape(object);
    const auto bytes = m_reader->slice(shape.at, size_t(shape.count));
    return {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
}

PlistValue BinaryPropertyListView::scalar(Object object) const { return m_reader->scalar(object); }

}  // namespace Foundation
