// The session tests' tripwire for secrets left in freed memory, built into this test binary as well.
#include "tests/agent/ipc/session/freed_memory_watch.cpp"
