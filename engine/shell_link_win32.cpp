// A shell link (.lnk) written byte by byte, in the binary format the shell
// reads: a header, the link's target as a volume and a local path (in the
// system's code page and in UTF-16), and the folder it starts in. No link
// target ID list: the shell finds the file by its path.
#include "shell_link_win32.h"

#include <cstdint>

#include "product_life.h"
#include "windows.h"

namespace {

void PutWide(std::string &out, const std::wstring &text) {
    for (wchar_t c : text)
        PutLe16(out, uint16_t(c));
}

// The header's link flags: a link info, a working folder, strings in UTF-16.
constexpr uint32_t HAS_LINK_INFO = 0x02, HAS_WORKING_DIR = 0x10, IS_UNICODE = 0x80;
constexpr uint32_t HEADER_SIZE = 0x4C, LINK_INFO_HEADER_SIZE = 0x24;
constexpr uint32_t VOLUME_ID_AND_LOCAL_BASE_PATH = 0x01;

} // namespace

std::string ShortcutBytes(const std::wstring &program, const std::wstring &folder) {
    std::string out;
    PutLe32(out, HEADER_SIZE);
    // The class of shell links, {00021401-0000-0000-C000-000000000046}.
    out.append("\x01\x14\x02\x00\x00\x00\x00\x00\xC0\x00\x00\x00\x00\x00\x00\x46", 16);
    PutLe32(out, HAS_LINK_INFO | HAS_WORKING_DIR | IS_UNICODE);
    PutLe32(out, FILE_ATTRIBUTE_NORMAL);
    out.append(3 * 8, '\0'); // creation, access and write times: none
    PutLe32(out, 0);         // the target's size: not known here
    PutLe32(out, 0);         // icon index
    PutLe32(out, SW_SHOWNORMAL);
    out.append(2 + 2 + 4 + 4, '\0'); // no hot key; reserved

    // The volume the program lies on, as far as the system says.
    std::wstring root = program.substr(0, 3);
    DWORD serial = 0;
    GetVolumeInformationW(root.c_str(), nullptr, 0, &serial, nullptr, nullptr, nullptr, 0);
    std::string volume;
    PutLe32(volume, 0x11); // its size: four fields and an empty label
    PutLe32(volume, GetDriveTypeW(root.c_str()));
    PutLe32(volume, serial);
    PutLe32(volume, 0x10); // the label's offset
    volume.push_back('\0');
    char ansi[MAX_PATH * 2] = {};
    WideCharToMultiByte(CP_ACP, 0, program.c_str(), -1, ansi, sizeof ansi - 1, nullptr, nullptr);
    std::string local = std::string(ansi) + '\0';
    std::string wide;
    PutWide(wide, program);
    PutLe16(wide, 0);

    const uint32_t volumeAt = LINK_INFO_HEADER_SIZE, localAt = volumeAt + uint32_t(volume.size()),
                   suffixAt = localAt + uint32_t(local.size()), wideAt = suffixAt + 1,
                   wideSuffixAt = wideAt + uint32_t(wide.size()), size = wideSuffixAt + 2;
    PutLe32(out, size);
    PutLe32(out, LINK_INFO_HEADER_SIZE);
    PutLe32(out, VOLUME_ID_AND_LOCAL_BASE_PATH);
    PutLe32(out, volumeAt);
    PutLe32(out, localAt);
    PutLe32(out, 0); // no network share
    PutLe32(out, suffixAt);
    PutLe32(out, wideAt);
    PutLe32(out, wideSuffixAt);
    out += volume;
    out += local;
    out.push_back('\0'); // the common path's suffix: empty
    out += wide;
    PutLe16(out, 0);

    // The working folder, counted in UTF-16 units.
    PutLe16(out, uint32_t(folder.size()));
    PutWide(out, folder);
    PutLe32(out, 0); // no extra data blocks
    return out;
}
