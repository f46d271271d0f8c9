// SPDX-License-Identifier: MIT
// The board list: records kept in the order they were made.
#include "host_internal.h"

extern "C" {

board_rec *find_board(int num)
{
    for (board_rec *b = board_list; b != nullptr; b = b->br_next)
        if (b->br_num == num)
            return b;
    return nullptr;
}

board_rec *insert_board(int num)
{
    auto *b = static_cast<board_rec *>(cfcalloc(sizeof(board_rec)));
    b->br_num = num;
    board_rec **link = &board_list;
    while (*link != nullptr)
        link = &(*link)->br_next;
    *link = b;
    return b;
}

}  // extern "C"
