// make_test_installer LAUNCHER ENGINE OUT FLAGS R G B DR DG DB
// An installer of the launcher and an engine library, with a one-line
// script, for tests that run it outside of GoogleTest.
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

#include "payload_writer.h"

// A file that cannot be opened gives an empty vector rather than an error, and main tests for that
// before it writes anything.
static std::vector<uint8_t> ReadAll(const char *path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int main(int argc, char **argv) {
    if (argc != 11) {
        std::cerr << "usage: make_test_installer LAUNCHER ENGINE OUT FLAGS R G B DR DG DB\n";
        return 2;
    }
    std::vector<uint8_t> image = ReadAll(argv[1]);
    const std::vector<uint8_t> engine = ReadAll(argv[2]);
    const std::vector<uint8_t> script = {'t', 'e', 's', 't', '\n'};
    PayloadHeader header{};
    // Base 0 lets FLAGS be given as 0x0100 or as 256.
    header.flags = static_cast<uint16_t>(std::strtoul(argv[4], nullptr, 0));
    for (int i = 0; i < 3; ++i) {
        header.gradientStart[i] = static_cast<int16_t>(std::atoi(argv[5 + i]));
        header.gradientDelta[i] = static_cast<int16_t>(std::atoi(argv[8 + i]));
    }
    // One flag bit picks the framing of both streams. The same flags go into the header, so header
    // and framing agree.
    const bool zip = header.flags & 0x0100;
    const auto scriptStream = PackStream(script, zip, 9, 0, "SCRIPT");
    const auto engineStream = PackStream(engine, zip, 9, 0, "ENGINE");
    // scriptSize is the unpacked length, 5 here, while the two packed sizes are taken from the
    // finished streams and so count the framing as well as the Deflate data.
    header.scriptSize = static_cast<uint32_t>(script.size());
    header.scriptPacked = static_cast<uint32_t>(scriptStream.size());
    header.enginePacked = static_cast<uint32_t>(engineStream.size());
    // The slot gets the launcher's length while nothing is appended yet, because that is the
    // offset where the header will land. After the first insert, image.size() would point past it.
    if (image.empty() || engine.empty() ||
        !WritePayloadSlot(image, static_cast<uint32_t>(image.size()))) {
        std::cerr << "make_test_installer: no launcher or engine\n";
        return 1;
    }
    const auto head = EncodePayloadHeader(header);
    image.insert(image.end(), head.begin(), head.end());
    image.insert(image.end(), scriptStream.begin(), scriptStream.end());
    image.insert(image.end(), engineStream.begin(), engineStream.end());
    std::ofstream out(argv[3], std::ios::binary);
    out.write(reinterpret_cast<const char *>(image.data()),
              static_cast<std::streamsize>(image.size()));
    // A stream that failed to open or to write tests false, which becomes exit status 1.
    return out ? 0 : 1;
}
