// A stand-in for the runtime's pythonw.exe in the Wine tests: a windowed program, as the real one is,
// that records the start-up stream the host writes and then plays a script.
//
// Files in the program's own folder:
//   script.txt     sections separated by a line "---"; the n-th start of the program plays section n
//                  (the last one when there are fewer)
//   runs.txt       how many times the program has started
//   stream-N.bin   the start-up stream of run N: both chunks, byte for byte as received
//   events-N.txt   the event lines run N read, one per line, then "eof" at the end of its input
//   done-N.txt     written when run N has played its whole script (before it exits)
//
// Script lines:
//   out TEXT       writes TEXT and a line feed to standard output (\t \r \n \0 \\ are escapes)
//   raw TEXT       the same without the line feed
//   flood N TEXT   writes the line TEXT N times
//   flood-for MS TEXT  writes the line TEXT again and again for MS milliseconds, each "#" in it
//                  replaced by a running count; writes wait while the host does not read
//   wait PREFIX    reads event lines until one starts with PREFIX
//   eof            reads event lines until the end of standard input
//   sleep MS       waits
//   hold NAME      waits until the test has created the file NAME in the program's folder
//   close-out      closes standard output
//   exit CODE      ends with that exit status
//   mute           (anywhere in the section) the program never reads its standard input, not even
//                  the start-up stream, and records none
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

std::wstring folder;
int run = 0;

std::wstring file(const std::wstring& name) { return folder + L"\\" + name; }

std::string read_all(const std::wstring& path) {
    std::string text;
    if (FILE* f = _wfopen(path.c_str(), L"rb")) {
        char block[4096];
        for (std::size_t n; (n = fread(block, 1, sizeof block, f)) > 0;) text.append(block, n);
        fclose(f);
    }
    return text;
}

void write_all(const std::wstring& path, const std::string& bytes, const wchar_t* mode = L"wb") {
    if (FILE* f = _wfopen(path.c_str(), mode)) {
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
}

// Standard input, buffered by hand: the stream's chunks and then event lines.
HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
std::string pending;
bool input_ended = false;

bool fill() {
    char block[65536];
    DWORD got = 0;
    if (input_ended || !ReadFile(input, block, sizeof block, &got, nullptr) || got == 0) {
        input_ended = true;
        return false;
    }
    pending.append(block, got);
    return true;
}

bool read_line(std::string& line) {
    std::size_t end;
    while ((end = pending.find('\n')) == std::string::npos) {
        if (!fill()) return false;
    }
    line = pending.substr(0, end);
    pending.erase(0, end + 1);
    return true;
}

std::string read_bytes(std::size_t count) {
    while (pending.size() < count && fill()) {
    }
    std::string bytes = pending.substr(0, count);
    pending.erase(0, bytes.size());
    return bytes;
}

// One chunk, recorded exactly as it came: its length line and its payload.
std::string read_chunk() {
    std::string length_line;
    if (!read_line(length_line)) return length_line;
    return length_line + "\n" + read_bytes(std::strtoull(length_line.c_str(), nullptr, 10));
}

void record_event(const std::string& line) {
    write_all(file(L"events-" + std::to_wstring(run) + L".txt"), line + "\n", L"ab");
}

std::string unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char c = text[++i];
        out += c == 't' ? '\t' : c == 'r' ? '\r' : c == 'n' ? '\n' : c == '0' ? '\0' : c;
    }
    return out;
}

void write_out(const std::string& bytes) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

std::vector<std::string> section(const std::string& script, int number) {
    std::vector<std::vector<std::string>> sections(1);
    std::size_t start = 0;
    while (start < script.size()) {
        std::size_t end = script.find('\n', start);
        if (end == std::string::npos) end = script.size();
        std::string line = script.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line == "---") {
            sections.emplace_back();
        } else if (!line.empty()) {
            sections.back().push_back(line);
        }
        start = end + 1;
    }
    return sections[static_cast<std::size_t>(std::min<int>(number, static_cast<int>(sections.size()))) - 1];
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    folder = path;
    folder.erase(folder.rfind(L'\\'));
    run = std::atoi(read_all(file(L"runs.txt")).c_str()) + 1;
    write_all(file(L"runs.txt"), std::to_string(run));
    const std::wstring number = std::to_wstring(run);

    const std::vector<std::string> script = section(read_all(file(L"script.txt")), run);
    if (std::find(script.begin(), script.end(), "mute") == script.end()) {
        std::string stream = read_chunk();
        stream += read_chunk();
        write_all(file(L"stream-" + number + L".bin"), stream);
    }

    for (const std::string& line : script) {
        const std::size_t blank = line.find(' ');
        const std::string word = line.substr(0, blank);
        const std::string rest = blank == std::string::npos ? "" : line.substr(blank + 1);
        if (word == "out") {
            write_out(unescape(rest) + "\n");
        } else if (word == "raw") {
            write_out(unescape(rest));
        } else if (word == "flood") {
            const std::size_t split = rest.find(' ');
            const std::string one = unescape(rest.substr(split + 1)) + "\n";
            std::string many;
            for (long i = std::atol(rest.c_str()); i > 0; --i) many += one;
            write_out(many);
        } else if (word == "flood-for") {
            const std::size_t split = rest.find(' ');
            const std::string one = unescape(rest.substr(split + 1)) + "\n";
            const ULONGLONG end = GetTickCount64() + std::strtoull(rest.c_str(), nullptr, 10);
            for (unsigned long count = 0; GetTickCount64() < end;) {
                std::string many;
                for (int i = 0; i < 20; ++i, ++count) {
                    for (const char c : one) many += c == '#' ? std::to_string(count) : std::string(1, c);
                }
                write_out(many);
            }
        } else if (word == "wait") {
            std::string event;
            while (read_line(event)) {
                record_event(event);
                if (event.rfind(rest, 0) == 0) break;
            }
        } else if (word == "eof") {
            std::string event;
            while (read_line(event)) record_event(event);
            record_event("eof");
        } else if (word == "sleep") {
            Sleep(static_cast<DWORD>(std::atol(rest.c_str())));
        } else if (word == "hold") {
            const std::wstring released = file(std::wstring(rest.begin(), rest.end()));
            while (GetFileAttributesW(released.c_str()) == INVALID_FILE_ATTRIBUTES) Sleep(20);
        } else if (word == "close-out") {
            CloseHandle(GetStdHandle(STD_OUTPUT_HANDLE));
        } else if (word == "exit") {
            write_all(file(L"done-" + number + L".txt"), "");
            ExitProcess(static_cast<UINT>(std::strtoul(rest.c_str(), nullptr, 10)));
        }
    }
    write_all(file(L"done-" + number + L".txt"), "");
    return 0;
}
