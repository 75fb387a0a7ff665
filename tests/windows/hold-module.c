/* hold-module: keeps a module loaded as a running host keeps a plug-in it has loaded, so that the
 * installer's tests can try to replace or remove a module in use.
 *
 *   hold-module <module>
 *
 * loads the module, prints "held" once it is loaded, and keeps it until its standard input ends;
 * then unloads it and exits 0. A module that cannot be loaded exits 1 without waiting. */

#include <windows.h>
#include <shellapi.h>
#include <stdio.h>

int main (void)
{
    /* The wide command line: a module's path may hold any character. */
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW (GetCommandLineW(), &argc);

    if (argv == NULL || argc != 2)
    {
        fprintf (stderr, "usage: hold-module <module>\n");
        return 2;
    }

    HMODULE module = LoadLibraryW (argv[1]);

    if (module == NULL)
    {
        fprintf (stderr, "hold-module: cannot load the module (error %lu)\n", (unsigned long) GetLastError());
        return 1;
    }

    printf ("held\n");
    fflush (stdout);

    /* Whoever started us says when to let go by closing our input; an error ends the wait too. */
    char buffer[256];

    while (fread (buffer, 1, sizeof buffer, stdin) > 0)
    {
    }

    FreeLibrary (module);
    LocalFree (argv);
    return 0;
}
