// The target volume's free space on Windows (see space_measure.h): what this
// user may still use (quotas included), in clusters of the volume.
#include "space_measure.h"

#include "windows.h" // the seam's: the system's, lean

bool MeasureFreeSpace(const std::string &target, uint64_t &block, uint64_t &available) {
    std::string path = target;
    ULARGE_INTEGER free = {};
    while (!GetDiskFreeSpaceExW(Utf16Of(path).c_str(), &free, nullptr, nullptr)) {
        while (!path.empty() && (path.back() == '\\' || path.back() == '/'))
            path.pop_back();
        size_t slash = path.find_last_of("\\/");
        if (slash == std::string::npos)
            return false;
        path.resize(slash + 1);
    }
    available = free.QuadPart;
    block = 4096;
    wchar_t root[MAX_PATH];
    DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
    if (GetVolumePathNameW(Utf16Of(path).c_str(), root, MAX_PATH) &&
        GetDiskFreeSpaceW(root, &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters) &&
        sectorsPerCluster * bytesPerSector != 0)
        block = uint64_t(sectorsPerCluster) * bytesPerSector;
    return true;
}
