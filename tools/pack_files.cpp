// build, step 3: every file's stream, in name order.
#include "build_steps.h"
#include "installer_reader.h"
#include "tool_error.h"

PackedFiles PackFiles(const std::vector<SourceFile> &sources, const BuildSettings &settings,
                      std::vector<ScriptFile> &records) {
    PackedFiles packed;
    for (size_t i = 0; i < sources.size(); ++i) {
        CheckInterrupt();
        ShowProgress(i, sources.size(), sources[i].name);
        std::vector<uint8_t> data = ReadWholeFile(sources[i].path);
        packed.streams.push_back(
            PackStream(data, settings.zip, settings.level, 0, sources[i].name));
        const std::vector<uint8_t> &stream = packed.streams.back();
        if (stream.empty())
            Fail(CLASS_IO, "zlib could not compress " + sources[i].path);
        if (stream.size() > UINT32_MAX || packed.size + stream.size() > UINT32_MAX)
            Fail(CLASS_USAGE, "the installer would pass 4 GiB, which its reader cannot address");
        ScriptFile f;
        f.name = sources[i].name;
        f.size = data.size();
        f.packed = static_cast<uint32_t>(stream.size());
        f.crc = StreamCrc(data);
        f.offset = static_cast<uint32_t>(packed.size);
        f.executable = sources[i].executable;
        f.mode = f.executable ? 0755 : 0644;
        packed.size += f.packed;
        records.push_back(std::move(f));
    }
    EndProgress();
    return packed;
}
