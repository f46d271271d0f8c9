// cfgreader output (being written)
