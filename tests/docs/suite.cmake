# SPDX-License-Identifier: MIT
# The documents against the sources they describe.
add_test(NAME docs.packages
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/docs/check_packages.sh ${PROJECT_SOURCE_DIR}/docs/building.md
          ${PROJECT_SOURCE_DIR}/scripts/deps.sh)

