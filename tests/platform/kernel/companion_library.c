/* Needed by the dependent library; absent beside a copy of it. */
__attribute__((visibility("default"))) int KernelTestCompanion(void);

int KernelTestCompanion(void) {
    return 7;
}
