/* A compiled stand-in for the firmware tool, for the cost benchmark: the
 * real vcgencmd is a small C program too, and a shell-script stand-in would
 * add a shell to every run of both sides and hide what the program saves. */
#include <stdio.h>
#include <string.h>

int main(int argc, char **argv)
{
    if (argc != 2 || strcmp(argv[1], "measure_temp") != 0) {
        puts("error=2 error_msg=\"Command not registered\"");
        return 255;
    }
    fputs("temp=48.3'C\n", stdout);
    return 0;
}
