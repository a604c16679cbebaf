/* The least a run of QuillonCLI has to do, as the yardstick of the start-up
 * benchmark (scripts/bench_cli.sh): start, draw the internal token's random
 * bytes from the shared libcrypto, sleep the program's fixed pauses, and
 * send one request to the development local service on loopback over a
 * plain socket, reading the answer to its end.
 *
 *   reference_cli PAUSES [PORT METHOD PATH [FORM]]
 *
 * With QUILLON_REFERENCE_FIPS_CNF set (an OpenSSL configuration that
 * includes the module's fipsmodule.cnf) and OPENSSL_MODULES naming the
 * module folder, it first loads OpenSSL's FIPS provider, as the "win32"
 * build does: the difference is the provider's share. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static void pause_20ms(void) {
  const struct timespec t = {0, 20 * 1000 * 1000};
  nanosleep(&t, NULL);
}

static int request(int port, const char* method, const char* path, const char* form) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons((unsigned short)port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (s < 0 || connect(s, (struct sockaddr*)&a, sizeof a) != 0) return 1;
  char head[1024];
  const size_t body = form ? strlen(form) : 0;
  const int n = snprintf(head, sizeof head,
                         "%s %s HTTP/1.1\r\nHost: localhost:%d\r\nAccept: */*\r\n"
                         "Content-Type: application/x-www-form-urlencoded\r\n"
                         "Content-Length: %zu\r\nConnection: close\r\n\r\n%s",
                         method, path, port, body, form ? form : "");
  if (write(s, head, (size_t)n) != n) return 1;
  char buf[4096];
  while (read(s, buf, sizeof buf) > 0) {
  }
  close(s);
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const char* fips_cnf = getenv("QUILLON_REFERENCE_FIPS_CNF");
  if (fips_cnf != NULL && *fips_cnf != '\0') {
    if (!OSSL_LIB_CTX_load_config(NULL, fips_cnf) || OSSL_PROVIDER_load(NULL, "fips") == NULL) {
      return 3;
    }
  }
  unsigned char token[32];
  if (RAND_bytes(token, sizeof token) != 1) return 1;
  for (int i = atoi(argv[1]); i > 0; --i) pause_20ms();
  if (argc >= 5) return request(atoi(argv[2]), argv[3], argv[4], argc >= 6 ? argv[5] : NULL);
  return 0;
}
