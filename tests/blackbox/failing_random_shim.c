/* Preloaded by the start-up failure table (test_failure_table.py): OpenSSL's
 * random generator fails, as it may on a machine without entropy, so the
 * program's first draw after OpenSSL's start-up (the internal token) fails. */
int RAND_bytes(unsigned char* buf, int num);
int RAND_priv_bytes(unsigned char* buf, int num);

int RAND_bytes(unsigned char* buf, int num) {
  (void)buf;
  (void)num;
  return 0;
}

int RAND_priv_bytes(unsigned char* buf, int num) {
  (void)buf;
  (void)num;
  return 0;
}
