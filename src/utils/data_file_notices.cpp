#include "utils/data_file_notices.h"

DataFileNotices *DataFileNotices::instance()
{
    // Never deleted: the file thread may still emit while the program shuts down.
    static DataFileNotices *const notices = new DataFileNotices;
    return notices;
}
