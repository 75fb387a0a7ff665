/* Name lookups that never answer, for Windows test programs under Wine, preloaded into Wine's own
   process (LD_PRELOAD): Wine's sockets look names up with this machine's getaddrinfo, so a name
   under ".unanswered.test" waits here a minute and then fails, as a lookup with no answer finally
   does. Each such lookup is first written as a line into the file SOSTRA_UNANSWERED_LOOKUP_LOG
   names, where the test program sees it. Every other name is looked up as usual. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static const char domain[] = ".unanswered.test";

int getaddrinfo (const char* node, const char* service, const struct addrinfo* hints, struct addrinfo** result)
{
    const size_t length = node != NULL ? strlen (node) : 0;
    const size_t domainLength = sizeof (domain) - 1;

    if (length > domainLength && strcmp (node + length - domainLength, domain) == 0)
    {
        const char* log = getenv ("SOSTRA_UNANSWERED_LOOKUP_LOG");

        if (log != NULL)
        {
            const int fd = open (log, O_WRONLY | O_APPEND | O_CREAT, 0600);

            if (fd >= 0)
            {
                (void) ! write (fd, node, length);
                (void) ! write (fd, "\n", 1);
                close (fd);
            }
        }

        sleep (60);
        return EAI_AGAIN;
    }

    typedef int (*Lookup) (const char*, const char*, const struct addrinfo*, struct addrinfo**);
    static Lookup next = NULL;

    if (next == NULL)
        next = (Lookup) dlsym (RTLD_NEXT, "getaddrinfo");

    return next != NULL ? next (node, service, hints, result) : EAI_FAIL;
}
