// vorli-node: plays the BBS around the door on this host.
int main() { return 0; }
