/* For tests, loaded with LD_PRELOAD: rename(2) fails with EIO when the last
   part of the new name is the value of CBP_RENAME_FAILS; every other rename
   is the system's. Makes the rename of one file of a set fail on demand. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

int rename(const char* from, const char* to) {
  const char* failing = getenv("CBP_RENAME_FAILS");
  const char* slash = strrchr(to, '/');
  const char* base = slash != NULL ? slash + 1 : to;
  if (failing != NULL && strcmp(base, failing) == 0) {
    errno = EIO;
    return -1;
  }
  int (*system_rename)(const char*, const char*) =
      (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
  if (system_rename == NULL) {
    errno = ENOSYS;
    return -1;
  }
  return system_rename(from, to);
}
