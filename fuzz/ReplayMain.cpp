// The replay program of a fuzz target: the same LLVMFuzzerTestOneInput,
// built with the normal compiler, run once over every file named (folders:
// every file in them, in name order). A finding aborts, as it would under
// the fuzzer. The shared regressions are named apart, so that a folder that
// is not there is said plainly instead of failing or passing in silence.
//
// Usage: <target>_replay [--regressions ROOT NAME...] [--] PATH...
//   ROOT/NAME for each NAME is replayed too when it exists.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int *argc, char ***argv);

namespace fs = std::filesystem;

namespace {

bool filesOf(const fs::path &path, std::vector<fs::path> &out)
{
    std::error_code error;
    if (fs::is_regular_file(path, error)) {
        out.push_back(path);
        return true;
    }
    if (!fs::is_directory(path, error))
        return false;
    std::vector<fs::path> found;
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(path, error))
        if (entry.is_regular_file(error))
            found.push_back(entry.path());
    std::sort(found.begin(), found.end());
    out.insert(out.end(), found.begin(), found.end());
    return true;
}

bool replay(const fs::path &file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", file.c_str());
        return false;
    }
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::printf("replaying %s (%zu bytes)\n", file.c_str(), bytes.size());
    std::fflush(stdout);
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);

    std::vector<fs::path> inputs;
    std::vector<std::string> notes;
    bool ok = true;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--regressions" && i + 1 < argc) {
            const fs::path root = argv[++i];
            std::error_code error;
            const bool rootThere = fs::is_directory(root, error);
            if (!rootThere)
                notes.push_back("MISSING: the shared regressions folder " + root.string()
                                + " is not there (configure with -DBRIVEL_SHARED_DIR=<shared folder>); "
                                  "only the seeds were replayed");
            for (; i + 1 < argc && std::string(argv[i + 1]) != "--"; ++i) {
                const fs::path folder = root / argv[i + 1];
                if (rootThere && !filesOf(folder, inputs))
                    notes.push_back("no regressions in " + folder.string());
            }
            continue;
        }
        if (argument == "--")
            continue;
        if (!filesOf(argument, inputs)) {
            std::fprintf(stderr, "no such file or folder: %s\n", argument.c_str());
            ok = false;
        }
    }
    std::size_t replayed = 0;
    for (const fs::path &file : inputs) {
        if (!replay(file))
            ok = false;
        else
            ++replayed;
    }
    std::printf("%zu inputs replayed without a finding\n", replayed);
    for (const std::string &note : notes)
        std::printf("%s\n", note.c_str());
    if (replayed == 0) {
        std::fprintf(stderr, "nothing was replayed\n");
        ok = false;
    }
    return ok ? 0 : 1;
}
