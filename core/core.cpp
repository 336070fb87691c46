// core library
