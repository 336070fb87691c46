// A library with data of its own on each thread, more than the heap keeps in its per-thread cache:
// a thread that reached it holds a block of it, which the loader frees only the next time that
// thread reaches per-thread data the general way after the library was unloaded and its slot
// taken again.
thread_local char t_data[4096];

extern "C" __attribute__((visibility("default"))) char* km_test_thread_data() {
    t_data[0] = 1;
    return t_data;
}
