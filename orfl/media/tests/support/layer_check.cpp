// A library's link check has no code of its own: every object comes whole from the library.
