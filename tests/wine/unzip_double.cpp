// A stand-in for the system's tar.exe and PowerShell, which Wine lacks: it takes either tool's
// command line, logs it, and unpacks the zip (stored or deflated entries, overwriting files).
// Beside the program, "<program>.log" collects one command line per run, and "<program>.mode"
// may say "fail" (exit 1 without unpacking) or "sleep N" (wait N ms first).
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Inflate (RFC 1951), decoding the Huffman codes bit by bit.
class Inflater {
public:
    // Input and output are held by pointer and reference, so both must outlive the object. Output
    // is appended, and back-references look into that same vector, so it doubles as the history
    // window.
    Inflater(const std::uint8_t* in, std::size_t size, std::vector<std::uint8_t>& out) : in_(in), size_(size), out_(out) {}

    // The last-block flag is read before the type but tested only after the block is decoded, so
    // the final block is unpacked too. Every failure below is a runtime_error, which wmain turns
    // into exit status 2.
    void run() {
        int last;
        do {
            last = bits(1);
            switch (bits(2)) {
            case 0: stored(); break;
            case 1: fixed(); break;
            case 2: dynamic(); break;
            default: throw std::runtime_error("bad block type");
            }
        } while (!last);
    }

private:
    // A canonical code needs no tree: count[n] is the number of codes n bits long, and symbol
    // lists the symbols by code length, then by value. construct fills it and decode walks it.
    struct Huffman {
        short count[16];
        short symbol[320];
    };

    // Takes the next bits, lowest first, loading whole bytes only as needed. Fewer than 8 bits are
    // left over after a call, and the largest request here is 13, so the buffer never holds more
    // than 20 bits and fits a 32-bit long. A request for 0 bits reads nothing and gives 0, which
    // the tables of extra bits rely on.
    int bits(int need) {
        long value = bit_buffer_;
        while (bit_count_ < need) {
            if (at_ == size_) throw std::runtime_error("input ends early");
            value |= static_cast<long>(in_[at_++]) << bit_count_;
            bit_count_ += 8;
        }
        bit_buffer_ = value >> need;
        bit_count_ -= need;
        return static_cast<int>(value & ((1L << need) - 1));
    }

    void stored() {
        // A stored block starts on a byte boundary. The buffer holds only the unread rest of the
        // current byte, so clearing it is enough to get there.
        bit_buffer_ = 0;
        bit_count_ = 0;
        if (at_ + 4 > size_) throw std::runtime_error("input ends early");
        const unsigned length = in_[at_] | (in_[at_ + 1] << 8);
        const unsigned check = in_[at_ + 2] | (in_[at_ + 3] << 8);
        at_ += 4;
        // The length is followed by its ones' complement: length 5 comes as 05 00 FA FF. The mask
        // drops the upper bits that ~ sets in the wider unsigned.
        if (length != (~check & 0xffff) || at_ + length > size_) throw std::runtime_error("bad stored block");
        out_.insert(out_.end(), in_ + at_, in_ + at_ + length);
        at_ += length;
    }

    // At each length, first is the lowest code of that length and index is where its symbols
    // start. With lengths 2, 1, 2 for symbols 0, 1, 2, the bits 1, 0 miss at length 1 (code 1, one
    // code from 0), then give code 2 with first 2 and index 1, so symbol[1], which is 0.
    int decode(const Huffman& h) {
        int code = 0, first = 0, index = 0;
        for (int length = 1; length <= 15; ++length) {
            code |= bits(1);
            const int count = h.count[length];
            if (code - count < first) return h.symbol[index + (code - first)];
            index += count;
            first += count;
            first <<= 1;
            code <<= 1;
        }
        throw std::runtime_error("bad code");
    }

    // A counting sort of the symbols by code length. Lengths 2, 1, 2 give offsets 0 for length 1
    // and 1 for length 2, so the symbols end up as 1, 0, 2. Length 0 means the symbol is unused:
    // it is counted in count[0], which decode never looks at, and gets no place in the list.
    static void construct(Huffman& h, const short* length, int n) {
        for (short& c : h.count) c = 0;
        for (int symbol = 0; symbol < n; ++symbol) ++h.count[length[symbol]];
        short offsets[16];
        offsets[1] = 0;
        for (int len = 1; len < 15; ++len) offsets[len + 1] = static_cast<short>(offsets[len] + h.count[len]);
        for (int symbol = 0; symbol < n; ++symbol) {
            if (length[symbol] != 0) h.symbol[offsets[length[symbol]]++] = static_cast<short>(symbol);
        }
    }

    // Decodes symbols until the end-of-block symbol 256, shared by fixed and dynamic blocks.
    // Smaller symbols are literal bytes, larger ones start a length and distance pair.
    void codes(const Huffman& lengths, const Huffman& distances) {
        static const short base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
        static const short extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
        static const short distance_base[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                                193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
        static const short distance_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
        for (;;) {
            int symbol = decode(lengths);
            if (symbol < 256) {
                out_.push_back(static_cast<std::uint8_t>(symbol));
            } else if (symbol == 256) {
                return;
            } else {
                symbol -= 257;
                if (symbol >= 29) throw std::runtime_error("bad length");
                // Symbol 266 becomes index 9: base 13 plus one extra bit, so length 13 or 14.
                // These extra bits precede the distance code in the stream, so they must be read
                // before the next decode.
                const int length = base[symbol] + bits(extra[symbol]);
                symbol = decode(distances);
                if (symbol >= 30) throw std::runtime_error("bad distance");
                const std::size_t distance = static_cast<std::size_t>(distance_base[symbol] + bits(distance_extra[symbol]));
                if (distance > out_.size()) throw std::runtime_error("distance too far");
                // Copied byte by byte because source and target may overlap: distance 1 with
                // length 5 repeats the last byte five times. The size grows with each push, which
                // moves the source along.
                for (int i = 0; i < length; ++i) out_.push_back(out_[out_.size() - distance]);
            }
        }
    }

    void fixed() {
        short lengths[320];
        int symbol = 0;
        for (; symbol < 144; ++symbol) lengths[symbol] = 8;
        for (; symbol < 256; ++symbol) lengths[symbol] = 9;
        for (; symbol < 280; ++symbol) lengths[symbol] = 7;
        // Symbols 286 and 287 take part only to complete the code; codes refuses them as a bad
        // length.
        for (; symbol < 288; ++symbol) lengths[symbol] = 8;
        Huffman length_code, distance_code;
        construct(length_code, lengths, 288);
        for (symbol = 0; symbol < 30; ++symbol) lengths[symbol] = 5;
        construct(distance_code, lengths, 30);
        codes(length_code, distance_code);
    }

    void dynamic() {
        static const short order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
        // The declarators are evaluated left to right, which matches the order of the fields in
        // the stream. At most 288 and 32 lengths can follow, which just fit the 320 entries of the
        // array.
        const int literal_count = bits(5) + 257, distance_count = bits(5) + 1, code_count = bits(4) + 4;
        short lengths[320] = {};
        // The lengths arrive in this permuted order, and those not sent stay 0, that is, unused.
        for (int i = 0; i < code_count; ++i) lengths[order[i]] = static_cast<short>(bits(3));
        Huffman length_code, distance_code;
        // This table must be built before the loop below, which overwrites the same array with the
        // real code lengths.
        construct(length_code, lengths, 19);
        int index = 0;
        // Literal and distance lengths form one run, so a repeat may cross from the first set into
        // the second.
        while (index < literal_count + distance_count) {
            int symbol = decode(length_code);
            if (symbol < 16) {
                lengths[index++] = static_cast<short>(symbol);
                continue;
            }
            short repeat = 0;
            // 16 repeats the previous length 3 to 6 times; 17 and 18 write 3 to 10 and 11 to 138
            // zeros, since repeat is still 0 for them.
            if (symbol == 16) {
                if (index == 0) throw std::runtime_error("repeat without length");
                repeat = lengths[index - 1];
                symbol = 3 + bits(2);
            } else if (symbol == 17) {
                symbol = 3 + bits(3);
            } else {
                symbol = 11 + bits(7);
            }
            if (index + symbol > literal_count + distance_count) throw std::runtime_error("too many lengths");
            while (symbol--) lengths[index++] = repeat;
        }
        construct(length_code, lengths, literal_count);
        construct(distance_code, lengths + literal_count, distance_count);
        codes(length_code, distance_code);
    }

    const std::uint8_t* in_;
    std::size_t size_;
    std::size_t at_ = 0;
    // Bits already taken from the input but not yet used, the next one lowest; bit_count_ says how
    // many are valid.
    long bit_buffer_ = 0;
    int bit_count_ = 0;
    std::vector<std::uint8_t>& out_;
};

// Little-endian reads. at() throws out_of_range past the end of the data, so a truncated archive
// ends in wmain's handler instead of reading beyond the buffer.
unsigned read16(const std::vector<std::uint8_t>& d, std::size_t at) { return d.at(at) | (d.at(at + 1) << 8); }
std::uint32_t read32(const std::vector<std::uint8_t>& d, std::size_t at) { return read16(d, at) | (read16(d, at + 2) << 16); }

std::wstring from_utf8(const std::string& text) {
    // UTF-8 never needs more UTF-16 units than it has bytes, so this is large enough. The length
    // is passed explicitly, so no terminator is counted in n.
    std::wstring wide(text.size() + 1, L'\0');
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                                      static_cast<int>(wide.size()));
    wide.resize(static_cast<std::size_t>(n));
    return wide;
}

// Unpacks every entry below the destination; names that leave it are refused.
void unpack(const std::wstring& zip, const std::wstring& destination) {
    std::ifstream file(std::filesystem::path(zip), std::ios::binary);
    if (!file) throw std::runtime_error("cannot open the archive");
    const std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (data.size() < 22) throw std::runtime_error("not a zip");
    // The end record is at least 22 bytes long but may be followed by a comment, so the search
    // starts at the last possible place and moves back byte by byte.
    std::size_t end = data.size() - 22;
    while (read32(data, end) != 0x06054b50) {
        if (end == 0) throw std::runtime_error("no end record");
        --end;
    }
    const unsigned entries = read16(data, end + 10);
    std::size_t at = read32(data, end + 16);
    SHCreateDirectoryExW(nullptr, destination.c_str(), nullptr);
    for (unsigned i = 0; i < entries; ++i) {
        if (read32(data, at) != 0x02014b50) throw std::runtime_error("bad directory");
        const unsigned method = read16(data, at + 10);
        // Sizes are taken from the central directory, because a local header may leave them at
        // zero when the archive was written as a stream.
        const std::uint32_t packed = read32(data, at + 20), size = read32(data, at + 24);
        const unsigned name_length = read16(data, at + 28), extra = read16(data, at + 30), comment = read16(data, at + 32);
        const std::size_t local = read32(data, at + 42);
        const std::string name(data.begin() + static_cast<long>(at + 46), data.begin() + static_cast<long>(at + 46 + name_length));
        // Moves on to the next directory record now, so that the continue for folders below cannot
        // skip it.
        at += 46 + name_length + extra + comment;
        // Checked before anything is created for this entry; entries already unpacked stay on
        // disk. Any ".." counts, so a name like a..b is refused as well.
        if (name.empty() || name[0] == '/' || name.find("..") != std::string::npos || name.find(':') != std::string::npos) {
            throw std::runtime_error("entry outside the destination");
        }
        std::wstring path = destination + L"\\" + from_utf8(name);
        for (wchar_t& c : path) c = c == L'/' ? L'\\' : c;
        if (name.back() == '/') {
            SHCreateDirectoryExW(nullptr, path.c_str(), nullptr);
            continue;
        }
        // Archives need not list folders before their files. The result is ignored since the
        // folder often exists already; a real failure shows up when the file cannot be written.
        SHCreateDirectoryExW(nullptr, path.substr(0, path.find_last_of(L'\\')).c_str(), nullptr);
        // The local header's own name and extra lengths are used, as its extra field can differ
        // from the directory's. With the header at 0, a 5-byte name and no extra field, the data
        // starts at 35.
        const std::size_t body = local + 30 + read16(data, local + 26) + read16(data, local + 28);
        if (body + packed > data.size()) throw std::runtime_error("entry past the end");
        std::vector<std::uint8_t> out;
        if (method == 0) {
            out.assign(data.begin() + static_cast<long>(body), data.begin() + static_cast<long>(body + packed));
        } else if (method == 8) {
            Inflater(data.data() + body, packed, out).run();
        } else {
            throw std::runtime_error("unknown method");
        }
        if (out.size() != size) throw std::runtime_error("wrong size");
        std::ofstream target(std::filesystem::path(path), std::ios::binary | std::ios::trunc);
        target.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
        if (!target) throw std::runtime_error("cannot write");
    }
}

// A single-quoted PowerShell string starting at `at`: '' stands for one quote.
std::wstring single_quoted(const std::wstring& text, std::size_t at) {
    if (at >= text.size() || text[at] != L'\'') throw std::runtime_error("no quoted path");
    std::wstring value;
    for (++at; at < text.size(); ++at) {
        if (text[at] == L'\'') {
            if (at + 1 < text.size() && text[at + 1] == L'\'') {
                value += L'\'';
                ++at;
                continue;
            }
            // The first lone quote ends the value, and whatever follows is ignored: 'it''s' -Force
            // gives it's.
            return value;
        }
        value += text[at];
    }
    throw std::runtime_error("unterminated quote");
}

std::wstring program_path() {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return path;
}

}  // namespace

int wmain() {
    const std::wstring self = program_path();
    const wchar_t* line = GetCommandLineW();
    // Logged before the mode is looked at, so runs told to fail are recorded too.
    if (FILE* log = _wfopen((self + L".log").c_str(), L"ab")) {
        std::fputs(std::string(line, line + wcslen(line)).c_str(), log);  // ASCII paths in the tests
        std::fputs("\n", log);
        std::fclose(log);
    }
    std::wifstream mode_file(std::filesystem::path(self + L".mode"));
    std::wstring mode;
    unsigned long wait = 0;
    // Without a mode file both reads fail, mode stays empty and the program unpacks at once.
    mode_file >> mode >> wait;
    if (mode == L"fail") return 1;
    if (mode == L"sleep") Sleep(wait);

    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(line, &argc);
    try {
        std::wstring zip, destination;
        // The tar form: program, -xf, archive, -C, destination. Anything else is taken as
        // PowerShell, with the whole command in the last argument.
        if (argc == 5 && std::wstring(argv[1]) == L"-xf" && std::wstring(argv[3]) == L"-C") {
            zip = argv[2];
            destination = argv[4];
        } else {
            const std::wstring command = argv[argc - 1];
            const std::size_t source = command.find(L"-LiteralPath ");
            const std::size_t target = command.find(L" -DestinationPath ");
            if (source == std::wstring::npos || target == std::wstring::npos) throw std::runtime_error("unknown command line");
            // 13 and 18 are the lengths of the two search strings, blanks included, so each offset
            // lands on the opening quote.
            zip = single_quoted(command, source + 13);
            destination = single_quoted(command, target + 18);
        }
        unpack(zip, destination);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "unzip double: %s\n", e.what());
        // Differs from the 1 of the "fail" mode, so a real unpacking error can be told from a
        // requested one.
        return 2;
    }
    return 0;
}
