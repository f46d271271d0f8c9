/* SPDX-License-Identifier: MIT */
/* The reference for the fixed cost of a run: a process that starts, loads
 * the C library and ends. */
int main(void)
{
    return 0;
}
