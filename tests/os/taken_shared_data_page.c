/* Preloaded into every process of the os tests under Wine (LD_PRELOAD). In a process started with
 * the argument "take-shared-data-page-once:PATH" while the file PATH exists, it removes PATH and
 * maps the page at 0x7ffe0000 before Wine starts, where the kernel's random placement of a new
 * process's first heap now and then lands: Wine must map its shared user data there, cannot, and
 * the process ends before its start is complete. Removing the file first leaves the next process
 * started with the same argument to start as usual. */
#define _GNU_SOURCE
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#define MARKER "take-shared-data-page-once:"
#define SHARED_DATA_PAGE ((void*)0x7ffe0000)

static size_t read_arguments(char* arguments, size_t size)
{
    FILE* command_line = fopen("/proc/self/cmdline", "rb");
    if (command_line == NULL) {
        return 0;
    }
    const size_t length = fread(arguments, 1, size - 1, command_line);
    fclose(command_line);
    arguments[length] = '\0';
    return length;
}

__attribute__((constructor)) static void take_shared_data_page_once(void)
{
    char arguments[8192];
    const size_t length = read_arguments(arguments, sizeof(arguments));
    for (size_t at = 0; at < length; at += strlen(arguments + at) + 1) {
        const char* argument = arguments + at;
        if (strncmp(argument, MARKER, strlen(MARKER)) == 0 && unlink(argument + strlen(MARKER)) == 0) {
            mmap(SHARED_DATA_PAGE, 0x1000, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
            return;
        }
    }
}
