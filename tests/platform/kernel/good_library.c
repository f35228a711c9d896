/* A library for LoadLibrary to load: one function to find and call. */
__attribute__((visibility("default"))) int KernelTestAnswer(void);

int KernelTestAnswer(void) {
    return 42;
}
