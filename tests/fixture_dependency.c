/* A DLL that one test fixture depends on, kept away from it so that the
 * fixture's load fails on the missing dependency. */
int fixtureDependency(void) { return 0; }
