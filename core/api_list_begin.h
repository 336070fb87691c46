/* Opens a list file of bound functions (see core/api_table.h): a row macro that the includer left
 * undefined expands to nothing. Included from C++ and from the assembler, so comments stay in this
 * form. */
#ifndef KM_API_TABLE_BEGIN
#define KM_API_TABLE_BEGIN(table)
#endif
#ifndef KM_API_TABLE_END
#define KM_API_TABLE_END(table)
#endif
#ifndef KM_API_FN
#define KM_API_FN(table, name, ret, params)
#endif
#ifndef KM_API_NAME
#define KM_API_NAME(table, name)
#endif
