// Stand-in for the sample host program until the host itself lands: the payload builder
// only needs an executable to pack under each host's name.
int main() {
  return 0;
}
