# SPDX-License-Identifier: MIT
# The README's tables against the sources they describe.
add_test(NAME docs.packages
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/docs/check_packages.sh ${PROJECT_SOURCE_DIR}/README.md
          ${PROJECT_SOURCE_DIR}/scripts/deps.sh)
