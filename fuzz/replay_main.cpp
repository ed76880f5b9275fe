// Runs a libFuzzer harness over stored inputs without libFuzzer: each argument is a file or a
// folder of files, fed to the harness one by one in name order. A harness ends the process on
// a finding (an abort or a sanitizer report), so a kept finding fails the test that replays
// it; the name of each input is printed before it runs, so the last name shown is the culprit.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size);

namespace {

int Replay(const std::filesystem::path& input) {
    std::ifstream in(input, std::ios::binary);
    if (!in) {
        std::cerr << "cannot read " << input.string() << "\n";
        return 1;
    }
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    std::cout << "input " << input.string() << " (" << bytes.size() << " bytes)" << std::endl;
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: " << argv[0] << " FILE_OR_FOLDER...\n";
        return 2;
    }
    int replayed = 0;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path path = argv[i];
        std::vector<std::filesystem::path> inputs;
        if (std::filesystem::is_directory(path)) {
            for (const auto& entry : std::filesystem::directory_iterator(path)) {
                if (entry.is_regular_file()) {
                    inputs.push_back(entry.path());
                }
            }
            std::sort(inputs.begin(), inputs.end());
        } else {
            inputs.push_back(path);
        }
        for (const auto& input : inputs) {
            if (Replay(input) != 0) {
                return 1;
            }
            ++replayed;
        }
    }
    // A folder that lost its files would otherwise pass without testing anything.
    if (replayed == 0) {
        std::cerr << "no input found\n";
        return 1;
    }
    std::cout << replayed << " inputs replayed, no finding" << std::endl;
    return 0;
}
