// A fuzz target run once over every file of the folders (and the files) given, without libFuzzer:
// the fuzzers' corpora and findings replayed as tests in every build. A target that meets a fault
// aborts, which fails the test; one that never returns shows as the test's timeout.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

// Under AddressSanitizer an allocation past a gigabyte is a fault, as the fuzzers' memory limit
// makes it: a claimed size taken on trust allocates that much while touching only a few bytes,
// which no measure of resident memory sees.
extern "C" const char* __asan_default_options()
{
    return "max_allocation_size_mb=1024";
}

namespace
{
std::vector<std::filesystem::path> inputsIn (const std::filesystem::path& given)
{
    if (! std::filesystem::is_directory (given))
        return { given };

    std::vector<std::filesystem::path> inputs;

    for (const auto& entry : std::filesystem::directory_iterator (given))
        if (entry.is_regular_file())
            inputs.push_back (entry.path());

    std::sort (inputs.begin(), inputs.end());
    return inputs;
}
} // namespace

int main (int argc, char* argv[])
{
    if (argc < 2)
    {
        std::cerr << "usage: " << argv[0] << " FOLDER_OR_FILE..." << std::endl;
        return 2;
    }

    std::size_t replayed = 0;

    for (int i = 1; i < argc; ++i)
    {
        for (const auto& input : inputsIn (argv[i]))
        {
            std::ifstream file (input, std::ios::binary);

            if (! file)
            {
                std::cerr << "cannot read " << input << std::endl;
                return 1;
            }

            // Never a null pointer, as libFuzzer hands an empty input too.
            std::vector<std::uint8_t> bytes { std::istreambuf_iterator<char> (file), {} };
            bytes.reserve (1);
            LLVMFuzzerTestOneInput (bytes.data(), bytes.size());
            ++replayed;
        }
    }

    std::cout << "replayed " << replayed << " inputs" << std::endl;
    return replayed > 0 ? 0 : 1;
}
