// printserverd: the print server's main daemon.
#include <cstdio>

int main() {
  printf("\n#################### S T A R T ###################\n");
  return 0;
}
