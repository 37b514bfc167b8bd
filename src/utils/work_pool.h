#pragma once

class QThreadPool;

// The threads for the program's own heavy work: parsing, indexing the log, sorting and filtering.
// Qt's painting hands large fills to the global pool and waits for them, so that pool must stay
// free: were our long parts queued there, every paint during them would wait for one to end.
QThreadPool *workPool();
