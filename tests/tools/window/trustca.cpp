// trustca.exe FILE.der: adds a certificate to the prefix's trusted root
// authorities, so that WinINet accepts a test server's certificate.
#include <windows.h>
#include <wincrypt.h>
#include <stdio.h>

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: trustca.exe FILE.der\n");
    return 2;
  }
  FILE *f = fopen(argv[1], "rb");
  if (!f) {
    fprintf(stderr, "cannot open %s\n", argv[1]);
    return 3;
  }
  static BYTE der[16384];
  size_t n = fread(der, 1, sizeof der, f);
  fclose(f);
  if (!CertAddEncodedCertificateToSystemStoreA("Root", der, static_cast<DWORD>(n))) {
    fprintf(stderr, "CertAddEncodedCertificateToSystemStoreA failed: error %lu\n", GetLastError());
    return 4;
  }
  printf("trusted\n");
  return 0;
}
