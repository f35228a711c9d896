// Replays fuzz inputs without libFuzzer: every file named on the command line
// (or in a directory named there) goes once through the target.
#include <dirent.h>
#include <stdio.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size);

// Returns 1 only when the file cannot be opened; a check that fails inside the target calls
// abort() and ends the whole replay there.
static int Replay(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return 1;
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration.
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)),
                                     std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return 0;
}

int main(int argc, char **argv) {
    int replayed = 0;
    for (int i = 1; i < argc; i++) {
        DIR *dir = opendir(argv[i]);
        // opendir also fails for a plain file, so such a path is replayed as one input; a missing
        // path fails in Replay.
        if (dir == nullptr) {
            if (Replay(argv[i]) != 0) {
                fprintf(stderr, "cannot read %s\n", argv[i]);
                return 1;
            }
            replayed++;
            continue;
        }
        while (dirent *entry = readdir(dir)) {
            // Skips "." and ".." along with hidden files.
            if (entry->d_name[0] == '.')
                continue;
            if (Replay(std::string(argv[i]) + "/" + entry->d_name) != 0) {
                fprintf(stderr, "cannot read %s/%s\n", argv[i], entry->d_name);
                return 1;
            }
            replayed++;
        }
        closedir(dir);
    }
    printf("%d inputs replayed\n", replayed);
    // Zero inputs, as from an empty directory, exit with 1, so a run that tested nothing cannot
    // pass.
    return replayed > 0 ? 0 : 1;
}
