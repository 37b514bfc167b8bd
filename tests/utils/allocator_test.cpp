// The allocator's large-block bound: a freed output-sized block leaves the process instead of
// staying resident in the allocator's heap. Left to itself, glibc raises the bound to the size of
// the first large block freed, and the next block of that size stays resident after its free.

#include "utils/allocator.h"

#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

namespace {

long residentKiB()
{
    long pages = 0;
    long resident = 0;
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Keeps the compiler from dropping an allocation that is written and freed unread.
void *volatile g_escape = nullptr;

void *touchedBlock(std::size_t bytes)
{
    void *block = std::malloc(bytes);
    if (block)
        std::memset(block, 1, bytes);
    g_escape = block;
    return block;
}

} // namespace

class AllocatorTest : public QObject {
    Q_OBJECT
private slots:
    void freedLargeBlocksLeaveTheProcess_data()
    {
        QTest::addColumn<int>("mebibytes");
        QTest::newRow("just over the bound") << 2;
        QTest::newRow("an output-sized buffer") << 8;
    }
    void freedLargeBlocksLeaveTheProcess()
    {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("the sanitizer's allocator keeps freed blocks in quarantine");
#endif
        if (!Allocator::returnLargeBlocksWhenFreed())
            QSKIP("this allocator takes no large-block bound");
        QFETCH(int, mebibytes);
        const std::size_t bytes = std::size_t(mebibytes) << 20;
        // The first free is the one that would raise a moving bound.
        std::free(touchedBlock(bytes));
        const long before = residentKiB();
        void *block = touchedBlock(bytes);
        QVERIFY(block);
        QVERIFY2(residentKiB() - before >= long(bytes / 1024) * 3 / 4, "the block was not resident while used");
        std::free(block);
        QVERIFY2(residentKiB() - before < 512, qPrintable(QStringLiteral("%1 KiB stayed resident").arg(residentKiB() - before)));
    }
};

QTEST_GUILESS_MAIN(AllocatorTest)
#include "allocator_test.moc"
