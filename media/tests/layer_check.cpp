// The runtime's link check has no code of its own: every object comes whole from the media library.
