// No code of its own: the library exports only its generated names.
