// Makes installers that instkit build refuses to make: a script written by
// hand, so that the sample engine's own guards are what is tested.
//
//   craft_installer OUT LAUNCHER ENGINE NAME...
//
// Each NAME becomes a file of the script with the content "NAME\n", packed
// with the payload writer in the plain framing.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "install_script.h"
#include "payload_writer.h"

static std::vector<uint8_t> ReadFile(const char *path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

static std::span<const uint8_t> Bytes(const std::string &text) {
    return {reinterpret_cast<const uint8_t *>(text.data()), text.size()};
}

int main(int argc, char **argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: craft_installer OUT LAUNCHER ENGINE NAME...\n");
        return 1;
    }
    std::vector<uint8_t> launcher = ReadFile(argv[2]), engine = ReadFile(argv[3]);
    InstallScript script;
    script.product = "Crafted";
    script.productId = "crafted";
    script.defaultDir = "crafted";
    std::vector<std::vector<uint8_t>> streams;
    uint32_t offset = 0;
    for (int i = 4; i < argc; ++i) {
        std::string content = std::string(argv[i]) + "\n";
        streams.push_back(PackStream(Bytes(content), false));
        script.files.push_back({argv[i], content.size(),
                                static_cast<uint32_t>(streams.back().size()),
                                StreamCrc(Bytes(content)), 1, offset});
        script.files.back().sha256 = Sha256(content.data(), content.size());
        offset += static_cast<uint32_t>(streams.back().size());
    }
    std::string text = WriteInstallScript(script);
    std::vector<uint8_t> scriptStream = PackStream(Bytes(text), false);
    std::vector<uint8_t> engineStream = PackStream(engine, false);
    PayloadHeader h{};
    h.flags = 0x0008;
    h.scriptSize = static_cast<uint32_t>(text.size());
    h.scriptPacked = static_cast<uint32_t>(scriptStream.size());
    h.enginePacked = static_cast<uint32_t>(engineStream.size());
    if (!WritePayloadSlot(launcher, static_cast<uint32_t>(launcher.size()))) {
        std::fprintf(stderr, "craft_installer: no payload slot in %s\n", argv[2]);
        return 1;
    }
    std::ofstream out(argv[1], std::ios::binary);
    auto put = [&](std::span<const uint8_t> b) {
        out.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
    };
    put(launcher);
    put(EncodePayloadHeader(h));
    put(scriptStream);
    put(engineStream);
    for (const auto &s : streams)
        put(s);
    return out ? 0 : 1;
}
