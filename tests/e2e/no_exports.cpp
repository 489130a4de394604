// A shared library without the update component's exports: tarvo-host loads
// it and must report the missing functions as a failure.
int corvexE2eNoExports() { return 0; }
