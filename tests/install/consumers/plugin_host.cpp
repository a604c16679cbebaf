// Loads the shared libraries named on its command line (dlopen), each with
// its function "<file name without lib and .so>_answer", and prints each
// answer on a line of its own.
#include <dlfcn.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    void* library = ::dlopen(argv[i], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      std::fprintf(stderr, "dlopen %s: %s\n", argv[i], ::dlerror());
      return 1;
    }
    std::string name = argv[i];
    name = name.substr(name.rfind('/') + 1);
    name = name.substr(3, name.size() - 6) + "_answer";
    using Answer = const char* (*)();
    auto answer = reinterpret_cast<Answer>(::dlsym(library, name.c_str()));
    if (answer == nullptr) {
      std::fprintf(stderr, "%s: no %s\n", argv[i], name.c_str());
      return 1;
    }
    std::printf("%s\n", answer());
  }
  return 0;
}
