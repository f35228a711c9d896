/* Writes argv[1..] to $ARGV_DUMP_OUT, each argument followed by a zero byte;
 * exits with the status given by $ARGV_DUMP_STATUS (default 0). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char **argv) {
    const char *out = getenv("ARGV_DUMP_OUT");
    if (out == NULL)
        return 100;
    FILE *file = fopen(out, "wb");
    if (file == NULL)
        return 101;
    for (int i = 1; i < argc; i++)
        fwrite(argv[i], 1, strlen(argv[i]) + 1, file);
    if (fclose(file) != 0)
        return 102;
    const char *status = getenv("ARGV_DUMP_STATUS");
    return status != NULL ? atoi(status) : 0;
}
