/* Closes a list file of bound functions: the next pass defines its own rows. */
#undef KM_API_TABLE_BEGIN
#undef KM_API_TABLE_END
#undef KM_API_FN
#undef KM_API_NAME
