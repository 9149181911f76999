/* A module of the right name without the unzip entry points. */
int vbuzip_test_placeholder(void);
int vbuzip_test_placeholder(void) { return 0; }
