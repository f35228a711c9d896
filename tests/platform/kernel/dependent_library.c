/* Loads only where its companion library is found. */
int KernelTestCompanion(void);
__attribute__((visibility("default"))) int KernelTestDependent(void);

int KernelTestDependent(void) {
    return KernelTestCompanion() + 1;
}
