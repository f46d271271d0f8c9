/* SPDX-License-Identifier: MIT */
/* The reference for the path-to-instance read: splits every line of a file
 * at its first blank and copies both fields, then releases them. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char **argv)
{
    FILE *f = argc > 1 ? fopen(argv[1], "r") : NULL;
    if (f == NULL)
        return 1;
    char line[4096];
    size_t n = 0, cap = 1024;
    char **a = malloc(cap * sizeof *a), **b = malloc(cap * sizeof *b);
    while (a != NULL && b != NULL && fgets(line, sizeof line, f) != NULL) {
        char *sp = strchr(line, ' ');
        if (sp == NULL)
            continue;
        *sp = '\0';
        if (n == cap) {
            cap *= 2;
            a = realloc(a, cap * sizeof *a);
            b = realloc(b, cap * sizeof *b);
            if (a == NULL || b == NULL)
                return 1;
        }
        a[n] = strdup(line);
        b[n] = strdup(sp + 1);
        n++;
    }
    for (size_t i = 0; i < n; i++) {
        free(a[i]);
        free(b[i]);
    }
    free(a);
    free(b);
    fclose(f);
    return 0;
}
