/* The bare command, as the program was first written to run it: libc's
 * system() with the command line, from a process that does nothing else.
 * Runs it once in the working directory and prints the processor time it
 * took, in microseconds, the shell and the tool included. */
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>

static long long cpuMicroseconds(void)
{
    struct rusage self;
    struct rusage children;
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    return (self.ru_utime.tv_sec + self.ru_stime.tv_sec + children.ru_utime.tv_sec +
            children.ru_stime.tv_sec) * 1000000LL +
           self.ru_utime.tv_usec + self.ru_stime.tv_usec + children.ru_utime.tv_usec +
           children.ru_stime.tv_usec;
}

int main(void)
{
    const long long before = cpuMicroseconds();
    if (system("vcgencmd measure_temp > data.txt") != 0)
        return 1;
    printf("%lld\n", cpuMicroseconds() - before);
    return 0;
}
