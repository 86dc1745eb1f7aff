/*
 * Implements the test file helpers declared in temp_file.h: temp_dir creates a unique folder with
 * mkdtemp and removes its whole tree when destroyed, leaving `path` empty if creation fails; the
 * other functions write, read or wrap text as files.
 */
#include "tests/support/temp_file.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

temp_dir::temp_dir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tirvo-test-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, so it needs this writable copy of the template.
    if (mkdtemp(tmpl.data()))
        path = tmpl;
}

temp_dir::~temp_dir() {
    if (!path.empty()) {
        // The error_code overload keeps the destructor from throwing.
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
}

bool write_file(const std::string &path, const std::string &data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(data.data(), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(f);
}

FILE *text_as_file(const std::string &text) {
    FILE *f = std::tmpfile();
    if (!f)
        return nullptr;
    // Empty text is skipped because fwrite of zero bytes returns 0, which would look like a
    // failure.
    if (!text.empty() && std::fwrite(text.data(), text.size(), 1, f) != 1) {
        std::fclose(f);
        return nullptr;
    }
    std::rewind(f);
    return f;
}

std::string read_file(const std::string &path, bool *ok) {
    std::ifstream f(path, std::ios::binary);
    // `ok` reports only whether the file opened, not whether the read succeeded.
    if (ok)
        *ok = static_cast<bool>(f);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

int seed_folder_of(int argc, char **argv, std::string *dir) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    *dir = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(*dir, ec);
    if (ec) {
        std::fprintf(stderr, "%s: %s\n", dir->c_str(), ec.message().c_str());
        return 1;
    }
    return 0;
}
