function preCheck() { chkAuth(0); }
