/* Compiled as C: the headers an engine written in C includes. */
#include "install_context.h"
#include "windows.h"

int c_headers_check_size(void);
int c_headers_check_size(void) {
    return (int)sizeof(InstallContext);
}
